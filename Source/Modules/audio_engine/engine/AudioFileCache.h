#pragma once

#include "audio_engine/engine/AudioFile.h"

#include <atomic>
#include <memory>

namespace audioengine
{

/**
    Makes buffered readers for clip playback. Each reader reads ahead on the
    cache's own thread, so the audio thread never waits on the disk unless a
    reader is told to block (offline renders).
*/
class AudioFileCache
{
public:
    explicit AudioFileCache (juce::AudioFormatManager& formatsToUse);
    ~AudioFileCache();

    /** A reader over one file, read ahead on the cache's thread. */
    class Reader
    {
    public:
        ~Reader();

        double getSampleRate() const noexcept     { return sampleRate; }
        int getNumChannels() const noexcept       { return numChannels; }
        int64_t getLengthInSamples() const noexcept { return lengthInSamples; }

        /**
            How long a read may wait for data that has not been read ahead yet:
            0 never waits (missing samples are silence), -1 waits until it is there.
        */
        void setReadTimeout (int timeoutMs) noexcept;

        /**
            Reads numFrames frames from startSample into the first numDestChannels
            destinations (file channels beyond them are dropped, destinations beyond
            the file's channels are cleared; frames outside the file are silence).
            Returns false when some samples were not available in time.
            Never allocates.
        */
        bool readSamples (int64_t startSample, float* const* dest, int numDestChannels, int numFrames) noexcept;

    private:
        friend class AudioFileCache;
        Reader (std::unique_ptr<juce::BufferingAudioReader>, double, int, int64_t);

        std::unique_ptr<juce::BufferingAudioReader> reader;
        const double sampleRate;
        const int numChannels;
        const int64_t lengthInSamples;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

    /** Null when the file cannot be opened. Off the audio thread. */
    std::unique_ptr<Reader> createReader (const AudioFile&);

    /** Samples each new reader keeps read ahead. */
    void setCacheSizeSamples (int64_t numSamples);
    int64_t getCacheSizeSamples() const noexcept { return cacheSizeSamples.load(); }

private:
    juce::AudioFormatManager& formats;
    juce::TimeSliceThread readAheadThread { "audio file read-ahead" };
    std::atomic<int64_t> cacheSizeSamples { 96000 };

    JUCE_DECLARE_NON_COPYABLE (AudioFileCache)
};

} // namespace audioengine
