#include "audio_engine/engine/AudioFileManager.h"

namespace audioengine
{

AudioFileManager::AudioFileManager (Engine& e) : engine (e)
{
    formatManager.registerBasicFormats();
}

AudioFileManager::~AudioFileManager() = default;

AudioFileInfo AudioFileManager::readInfo (const juce::File& file)
{
    AudioFileInfo info;
    info.fileSize = file.getSize();
    info.modificationTime = file.getLastModificationTime();

    if (! file.existsAsFile())
        return info;

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr)
        return info;

    info.wasParsedOk = reader->sampleRate > 0.0;
    info.sampleRate = reader->sampleRate;
    info.lengthInSamples = reader->lengthInSamples;
    info.numChannels = (int) reader->numChannels;
    info.bitsPerSample = (int) reader->bitsPerSample;
    info.isFloatingPoint = reader->usesFloatingPointData;
    info.formatName = reader->getFormatName();
    return info;
}

AudioFileInfo AudioFileManager::getInfo (const AudioFile& audioFile)
{
    const auto& file = audioFile.getFile();
    const auto key = file.getFullPathName();
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime();

    {
        std::lock_guard<std::mutex> sl (lock);
        auto found = infos.find (key);

        if (found != infos.end() && found->second.fileSize == size && found->second.modificationTime == modified)
            return found->second;
    }

    // Read outside the lock: opening a file can be slow.
    auto info = readInfo (file);

    std::lock_guard<std::mutex> sl (lock);
    infos[key] = info;
    return info;
}

void AudioFileManager::checkFileForChanges (const AudioFile& audioFile)
{
    auto info = readInfo (audioFile.getFile());
    std::lock_guard<std::mutex> sl (lock);
    infos[audioFile.getFile().getFullPathName()] = info;
}

void AudioFileManager::releaseFile (const AudioFile& audioFile)
{
    std::lock_guard<std::mutex> sl (lock);
    infos.erase (audioFile.getFile().getFullPathName());
}

} // namespace audioengine
