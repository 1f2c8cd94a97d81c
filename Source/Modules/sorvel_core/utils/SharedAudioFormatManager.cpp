#include "SharedAudioFormatManager.h"

#include <sorvel_core/platform/AppLocator.h>

#include <mutex>

namespace sorvel
{
namespace
{
std::mutex& readerLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<std::atomic<int>*> readerCounter { nullptr };

std::mutex& configuredLamePathLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& configuredLamePath()
{
    static juce::String path;
    return path;
}

void countReader (const juce::AudioFormatReader* reader)
{
    if (reader != nullptr)
        if (auto* counter = readerCounter.load())
            counter->fetch_add (1);
}

bool canWrite (juce::AudioFormat& format)
{
    return ! format.getPossibleSampleRates().isEmpty() && ! format.getPossibleBitDepths().isEmpty();
}
} // namespace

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

        juce::String configured;
        {
            const std::lock_guard<std::mutex> lock (configuredLamePathLock());
            configured = configuredLamePath();
        }

        // The writer comes before the reader, so a lookup by extension finds
        // the format that can write MP3 when there is one.
        if (const auto lame = platform::findLameExecutable (configured); lame.existsAsFile())
            manager.registerFormat (new juce::LAMEEncoderAudioFormat (lame), false);

        manager.registerFormat (new juce::MP3AudioFormat(), false);
    });
    return manager;
}

void setConfiguredLamePath (const juce::String& path)
{
    const std::lock_guard<std::mutex> lock (configuredLamePathLock());
    configuredLamePath() = path;
}

std::unique_ptr<juce::AudioFormatReader> createReaderForFile (const juce::File& file)
{
    auto& manager = getSharedAudioFormatManager();
    std::unique_ptr<juce::AudioFormatReader> reader;

    {
        const std::lock_guard<std::mutex> guard (readerLock());

        // The framework's own loop would hand the encoder format a stream it
        // never frees (that format cannot read), so formats are tried here.
        for (int i = 0; i < manager.getNumKnownFormats() && reader == nullptr; ++i)
        {
            auto* format = manager.getKnownFormat (i);

            if (dynamic_cast<juce::LAMEEncoderAudioFormat*> (format) != nullptr || ! format->canHandleFile (file))
                continue;

            if (auto in = file.createInputStream())
                reader.reset (format->createReaderFor (in.release(), true));
        }
    }

    countReader (reader.get());
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> createReaderForStream (std::unique_ptr<juce::InputStream> stream)
{
    auto& manager = getSharedAudioFormatManager();
    std::unique_ptr<juce::AudioFormatReader> reader;

    {
        const std::lock_guard<std::mutex> guard (readerLock());
        reader.reset (manager.createReaderFor (std::move (stream)));
    }

    countReader (reader.get());
    return reader;
}

void setReaderCreationCounter (std::atomic<int>* counter)
{
    readerCounter.store (counter);
}

juce::String normaliseAudioExtension (const juce::String& extension)
{
    auto text = extension.trim();

    while (text.startsWithChar ('.'))
        text = text.substring (1);

    return text.trim().toLowerCase();
}

juce::AudioFormat* findAudioFormatForFile (const juce::String& extension)
{
    const auto normalised = normaliseAudioExtension (extension);

    if (normalised.isEmpty())
        return nullptr;

    auto* format = getSharedAudioFormatManager().findFormatForFileExtension (normalised);
    return format != nullptr && canWrite (*format) ? format : nullptr;
}

juce::StringArray getWriterCapableExtensions()
{
    juce::StringArray result;

    for (auto* candidate : { "wav", "aiff", "flac", "ogg", "mp3" })
        if (findAudioFormatForFile (candidate) != nullptr)
            result.add (candidate);

    return result;
}

bool isWriterCapableExtension (const juce::String& extension)
{
    const auto normalised = normaliseAudioExtension (extension);
    return normalised.isNotEmpty() && getWriterCapableExtensions().contains (normalised);
}

bool isLossyExtension (const juce::String& extension)
{
    const auto normalised = normaliseAudioExtension (extension);
    return normalised == "mp3" || normalised == "ogg" || normalised == "aac" || normalised == "m4a";
}

juce::AudioFormat* resolveWriterFormatWithLosslessFallback (const juce::String& extension)
{
    if (auto* format = findAudioFormatForFile (extension))
        return format;

    if (isLossyExtension (extension))
        return nullptr;

    for (auto* fallback : { "flac", "wav", "aiff" })
        if (auto* format = findAudioFormatForFile (fallback))
            return format;

    return nullptr;
}

} // namespace sorvel
