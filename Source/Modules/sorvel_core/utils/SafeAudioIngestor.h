#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace sorvel
{

/** What an ingested file may claim before any sample is decoded. */
struct IngestLimits
{
    int64_t maxSamples = 0;        ///< per channel
    int maxChannels = 0;
    int64_t maxDecodedBytes = 0;   ///< of the 32-bit float buffer
    double minSampleRate = 0.0;
    double maxSampleRate = 0.0;

    /** Impulse responses: 11,520,000 samples, 16 channels, 64 MiB, 8..384 kHz. */
    static IngestLimits forIR() noexcept;

    /** Source and reference files: 115,200,000 samples, 8 channels, 512 MiB, 8..192 kHz. */
    static IngestLimits defaults() noexcept;

    /** Streamed render sources: no sample limit, 64 channels, 4 GiB, 8..384 kHz. */
    static IngestLimits forRenderSource() noexcept;

    /** Display previews: 5,760,000 samples, 8 channels, 64 MiB, 8..192 kHz. */
    static IngestLimits forDisplayPreview() noexcept;
};

/** Why an ingest failed; describe gives the fixed message. */
enum class IngestError : int
{
    Ok = 0,
    FileMissing = 1,
    UnsupportedFormat = 2,
    ReadFailed = 3,
    ZeroLength = 4,
    TooManySamples = 5,
    TooManyChannels = 6,
    TooManyBytes = 7,
    SampleRateOutOfRange = 8,
    Cancelled = 9,
    InFlightBudgetExceeded = 10
};

/** What a file's header claims. */
struct IngestedAudioFileInfo
{
    int64_t lengthInSamples = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool usesFloatingPointData = false;
    int64_t decodedBytes = 0;      ///< length × channels × 4
    int64_t fileSizeBytes = 0;
    juce::StringPairArray metadata;
};

/** An inspection: the info, or an error with its message. */
struct InspectResult
{
    bool ok = false;
    IngestedAudioFileInfo info;
    IngestError error = IngestError::Ok;
    juce::String message;

    /** A failure; code Ok becomes ReadFailed, an empty text the code's message. */
    static InspectResult failure (IngestError code, const juce::String& text = {});
};

/**
    The guarded way to open audio the user chose (source files, impulse
    responses, EQ-match references): what the header claims is checked
    against IngestLimits before a sample is decoded, so a hostile header
    (billions of samples, a thousand channels, an absurd rate, more frames
    than the file holds) is refused with a typed error instead of allocating
    or reading garbage. Every failure is a result, never an exception, and
    leaves no partly filled buffer behind.

    Any thread but the audio thread; the cancel flag may be raised from
    another thread and takes effect before the next block.
*/
class SafeAudioIngestor
{
public:
    /** A load: the decoded audio, or an error with its message. */
    struct LoadResult
    {
        bool ok = false;
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
        juce::StringPairArray metadata;
        IngestedAudioFileInfo info;
        IngestError error = IngestError::Ok;
        juce::String message;

        /** The channel set of the loaded audio (canonical for its count). */
        juce::AudioChannelSet getChannelLayout() const;
    };

    /** With a private manager holding the basic formats. */
    SafeAudioIngestor();

    /** With the caller's manager, not owned; it must outlive the ingestor. */
    explicit SafeAudioIngestor (juce::AudioFormatManager& manager);

    virtual ~SafeAudioIngestor();
    SafeAudioIngestor (SafeAudioIngestor&&) noexcept;
    SafeAudioIngestor& operator= (SafeAudioIngestor&&) noexcept;

    InspectResult inspect (const juce::File& file, const IngestLimits& limits) const;
    InspectResult inspectFromMemory (const juce::MemoryBlock& block, const IngestLimits& limits) const;
    InspectResult inspectReader (juce::AudioFormatReader& reader, int64_t fileSizeBytes, const IngestLimits& limits) const;

    /** A reader for a file that passes the checks (info filled when given), else null. */
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, const IngestLimits& limits,
                                                         IngestedAudioFileInfo* info = nullptr) const;

    LoadResult loadWhole (const juce::File& file, const IngestLimits& limits, const std::atomic<bool>* cancel = nullptr) const;
    LoadResult loadWholeFromMemory (juce::MemoryBlock block, const IngestLimits& limits, const std::atomic<bool>* cancel = nullptr) const;

    /** Hands the file to callback in chunks of blockSize (1,024..1,048,576)
        samples: (chunk, start sample, length) -> false to stop. */
    using ChunkCallback = std::function<bool (const juce::AudioBuffer<float>&, int64_t, int)>;
    InspectResult streamChunks (const juce::File& file, int blockSize, const IngestLimits& limits,
                                const ChunkCallback& callback, const std::atomic<bool>* cancel = nullptr) const;

    static juce::String describe (IngestError error);

protected:
    /** For SafeAudioIngestorShared: readers through the shared locked factory. */
    struct UseSharedManager {};
    explicit SafeAudioIngestor (UseSharedManager);

private:
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file) const;
    LoadResult decode (std::unique_ptr<juce::AudioFormatReader> reader, int64_t sizeBytes,
                       const IngestLimits& limits, const std::atomic<bool>* cancel) const;

    std::unique_ptr<juce::AudioFormatManager> ownedManager;
    juce::AudioFormatManager* manager = nullptr;
    bool useSharedReaderLock = false;

    JUCE_DECLARE_NON_COPYABLE (SafeAudioIngestor)
};

/** An ingestor over the process's shared format manager whose readers are
    created through its locked reader factory. */
class SafeAudioIngestorShared : public SafeAudioIngestor
{
public:
    SafeAudioIngestorShared();
};

} // namespace sorvel
