#include "audio_engine/engine/AudioFileCache.h"

namespace audioengine
{

AudioFileCache::AudioFileCache (juce::AudioFormatManager& formatsToUse) : formats (formatsToUse)
{
    readAheadThread.startThread();
}

AudioFileCache::~AudioFileCache()
{
    readAheadThread.stopThread (5000);
}

void AudioFileCache::setCacheSizeSamples (int64_t numSamples)
{
    cacheSizeSamples = juce::jlimit<int64_t> (4096, (int64_t) 1 << 26, numSamples);
}

std::unique_ptr<AudioFileCache::Reader> AudioFileCache::createReader (const AudioFile& file)
{
    if (file.isNull() || ! file.getFile().existsAsFile())
        return {};

    std::unique_ptr<juce::AudioFormatReader> source (formats.createReaderFor (file.getFile()));

    if (source == nullptr || source->sampleRate <= 0.0 || source->numChannels == 0)
        return {};

    const auto rate = source->sampleRate;
    const auto channels = (int) source->numChannels;
    const auto length = source->lengthInSamples;
    auto buffering = std::make_unique<juce::BufferingAudioReader> (source.release(), readAheadThread,
                                                                   (int) getCacheSizeSamples());
    buffering->setReadTimeout (0);
    return std::unique_ptr<Reader> (new Reader (std::move (buffering), rate, channels, length));
}

AudioFileCache::Reader::Reader (std::unique_ptr<juce::BufferingAudioReader> r, double rate, int channels, int64_t length)
    : reader (std::move (r)), sampleRate (rate), numChannels (channels), lengthInSamples (length)
{
}

AudioFileCache::Reader::~Reader() = default;

void AudioFileCache::Reader::setReadTimeout (int timeoutMs) noexcept
{
    reader->setReadTimeout (timeoutMs);
}

bool AudioFileCache::Reader::readSamples (int64_t startSample, float* const* dest, int numDestChannels, int numFrames) noexcept
{
    if (numFrames <= 0 || numDestChannels <= 0)
        return true;

    for (int c = numChannels; c < numDestChannels; ++c)
        if (dest[c] != nullptr)
            juce::FloatVectorOperations::clear (dest[c], numFrames);

    return reader->read (dest, juce::jmin (numDestChannels, numChannels), startSample, numFrames);
}

} // namespace audioengine
