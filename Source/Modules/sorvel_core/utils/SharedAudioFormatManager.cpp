#include "SharedAudioFormatManager.h"
#include <mutex>

namespace sorvel
{

juce::AudioFormatManager& getSharedAudioFormatManager()
{
    static juce::AudioFormatManager manager;
    static std::once_flag built;
    std::call_once (built, []
    {
        manager.registerFormat (new juce::WavAudioFormat(), true);
        manager.registerFormat (new juce::AiffAudioFormat(), false);
        manager.registerFormat (new juce::FlacAudioFormat(), false);
        manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
        manager.registerFormat (new juce::MP3AudioFormat(), false);
    });
    return manager;
}

std::unique_ptr<juce::AudioFormatReader> createReaderForFile (const juce::File& file)
{
    auto& manager = getSharedAudioFormatManager();
    static std::mutex readerLock;
    const std::lock_guard<std::mutex> guard (readerLock);
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}

} // namespace sorvel
