#include "SafeAudioIngestor.h"
#include "SharedAudioFormatManager.h"

#include <limits>

namespace sorvel
{

namespace
{
    constexpr int64_t noLimit = std::numeric_limits<int64_t>::max();
    constexpr int64_t overflowGuard = 2305843009213693951LL;  // INT64_MAX / 4
    constexpr int decodeBlock = 1048576;

    InspectResult success (IngestedAudioFileInfo info)
    {
        InspectResult r;
        r.ok = true;
        r.info = std::move (info);
        return r;
    }

    SafeAudioIngestor::LoadResult loadFailure (IngestError code, const juce::String& text = {})
    {
        const auto f = InspectResult::failure (code, text);
        SafeAudioIngestor::LoadResult r;
        r.error = f.error;
        r.message = f.message;
        return r;
    }

    SafeAudioIngestor::LoadResult loadFailure (const InspectResult& f)
    {
        return loadFailure (f.error, f.message);
    }
}

//==============================================================================
IngestLimits IngestLimits::forIR() noexcept             { return { 11520000, 16, 67108864, 8000.0, 384000.0 }; }
IngestLimits IngestLimits::defaults() noexcept          { return { 115200000, 8, 536870912, 8000.0, 192000.0 }; }
IngestLimits IngestLimits::forRenderSource() noexcept   { return { noLimit, 64, 4294967296LL, 8000.0, 384000.0 }; }
IngestLimits IngestLimits::forDisplayPreview() noexcept { return { 5760000, 8, 67108864, 8000.0, 192000.0 }; }

InspectResult InspectResult::failure (IngestError code, const juce::String& text)
{
    InspectResult r;
    r.error = code == IngestError::Ok ? IngestError::ReadFailed : code;
    r.message = text.isNotEmpty() ? text : SafeAudioIngestor::describe (r.error);
    return r;
}

juce::AudioChannelSet SafeAudioIngestor::LoadResult::getChannelLayout() const
{
    return juce::AudioChannelSet::canonicalChannelSet (buffer.getNumChannels());
}

//==============================================================================
SafeAudioIngestor::SafeAudioIngestor()
    : ownedManager (std::make_unique<juce::AudioFormatManager>())
{
    ownedManager->registerBasicFormats();
    manager = ownedManager.get();
}

SafeAudioIngestor::SafeAudioIngestor (juce::AudioFormatManager& m) : manager (&m) {}

SafeAudioIngestor::SafeAudioIngestor (UseSharedManager)
    : manager (&getSharedAudioFormatManager()), useSharedReaderLock (true) {}

SafeAudioIngestorShared::SafeAudioIngestorShared() : SafeAudioIngestor (UseSharedManager {}) {}

SafeAudioIngestor::~SafeAudioIngestor() = default;
SafeAudioIngestor::SafeAudioIngestor (SafeAudioIngestor&&) noexcept = default;
SafeAudioIngestor& SafeAudioIngestor::operator= (SafeAudioIngestor&&) noexcept = default;

juce::String SafeAudioIngestor::describe (IngestError error)
{
    switch (error)
    {
        case IngestError::Ok:                     return "OK";
        case IngestError::FileMissing:            return "The file does not exist or is not readable.";
        case IngestError::UnsupportedFormat:      return "The file format is not recognised or no decoder is available.";
        case IngestError::ReadFailed:             return "Reading audio data from the file failed (I/O error or corrupted stream).";
        case IngestError::ZeroLength:             return "The file reports zero audio samples.";
        case IngestError::TooManySamples:         return "The file's declared length exceeds the configured sample limit.";
        case IngestError::TooManyChannels:        return "The file's channel count exceeds the configured limit.";
        case IngestError::TooManyBytes:           return "The decoded buffer would exceed the configured byte budget.";
        case IngestError::SampleRateOutOfRange:   return "The file's sample rate is outside the accepted range.";
        case IngestError::Cancelled:              return "The load operation was cancelled before completing.";
        case IngestError::InFlightBudgetExceeded: return "The aggregate in-flight memory budget was exceeded.";
        default:                                  return "Unknown ingest error.";
    }
}

std::unique_ptr<juce::AudioFormatReader> SafeAudioIngestor::createReader (const juce::File& file) const
{
    if (useSharedReaderLock)
        return createReaderForFile (file);

    return std::unique_ptr<juce::AudioFormatReader> (manager->createReaderFor (file));
}

//==============================================================================
InspectResult SafeAudioIngestor::inspectReader (juce::AudioFormatReader& reader, int64_t fileSizeBytes, const IngestLimits& limits) const
{
    IngestedAudioFileInfo info;
    info.lengthInSamples = reader.lengthInSamples;
    info.numChannels = (int) reader.numChannels;
    info.sampleRate = reader.sampleRate;
    info.bitsPerSample = (int) reader.bitsPerSample;
    info.usesFloatingPointData = reader.usesFloatingPointData;
    info.fileSizeBytes = fileSizeBytes;
    info.metadata = reader.metadataValues;

    const int64_t length = info.lengthInSamples;
    const int64_t channels = info.numChannels;

    if (channels <= 0 || length <= 0)
        info.decodedBytes = 0;
    else if (length > overflowGuard / channels)
        info.decodedBytes = noLimit;
    else
        info.decodedBytes = length * channels * 4;

    if (length <= 0)
        return InspectResult::failure (IngestError::ZeroLength);

    if (! (info.sampleRate > 0.0) || info.sampleRate < limits.minSampleRate || info.sampleRate > limits.maxSampleRate)
        return InspectResult::failure (IngestError::SampleRateOutOfRange);

    if (channels <= 0 || channels > limits.maxChannels)
        return InspectResult::failure (IngestError::TooManyChannels);

    if (length > limits.maxSamples)
        return InspectResult::failure (IngestError::TooManySamples);

    const auto formatName = reader.getFormatName().toLowerCase();

    if ((formatName.contains ("wav") || formatName.contains ("aiff")) && info.bitsPerSample > 0 && fileSizeBytes >= 0)
    {
        const int64_t bytesPerFrame = (int64_t) ((info.bitsPerSample + 7) / 8) * channels;

        if (bytesPerFrame > 0 && fileSizeBytes / bytesPerFrame < length)
            return InspectResult::failure (IngestError::ReadFailed);
    }

    if (info.decodedBytes > limits.maxDecodedBytes)
        return InspectResult::failure (IngestError::TooManyBytes);

    return success (std::move (info));
}

InspectResult SafeAudioIngestor::inspect (const juce::File& file, const IngestLimits& limits) const
{
    if (! file.existsAsFile())
        return InspectResult::failure (IngestError::FileMissing);

    auto reader = createReader (file);

    if (reader == nullptr)
        return InspectResult::failure (IngestError::UnsupportedFormat);

    return inspectReader (*reader, file.getSize(), limits);
}

InspectResult SafeAudioIngestor::inspectFromMemory (const juce::MemoryBlock& block, const IngestLimits& limits) const
{
    if (block.isEmpty())
        return InspectResult::failure (IngestError::FileMissing);

    std::unique_ptr<juce::AudioFormatReader> reader (
        manager->createReaderFor (std::make_unique<juce::MemoryInputStream> (block, true)));

    if (reader == nullptr)
        return InspectResult::failure (IngestError::UnsupportedFormat);

    return inspectReader (*reader, (int64_t) block.getSize(), limits);
}

std::unique_ptr<juce::AudioFormatReader> SafeAudioIngestor::openReader (const juce::File& file, const IngestLimits& limits,
                                                                        IngestedAudioFileInfo* info) const
{
    if (! file.existsAsFile())
        return nullptr;

    auto reader = createReader (file);

    if (reader == nullptr)
        return nullptr;

    auto result = inspectReader (*reader, file.getSize(), limits);

    if (! result.ok)
        return nullptr;

    if (info != nullptr)
        *info = result.info;

    return reader;
}

//==============================================================================
SafeAudioIngestor::LoadResult SafeAudioIngestor::decode (std::unique_ptr<juce::AudioFormatReader> reader, int64_t sizeBytes,
                                                         const IngestLimits& limits, const std::atomic<bool>* cancel) const
{
    const auto inspected = inspectReader (*reader, sizeBytes, limits);

    if (! inspected.ok)
        return loadFailure (inspected);

    const auto length = inspected.info.lengthInSamples;

    if (length > std::numeric_limits<int>::max())
        return loadFailure (IngestError::TooManySamples);

    LoadResult result;
    result.buffer.setSize (inspected.info.numChannels, (int) length);

    for (int64_t position = 0; position < length; position += decodeBlock)
    {
        if (cancel != nullptr && cancel->load())
            return loadFailure (IngestError::Cancelled);

        const int count = (int) juce::jmin ((int64_t) decodeBlock, length - position);

        if (! reader->read (&result.buffer, (int) position, count, position, true, true))
            return loadFailure (IngestError::ReadFailed);
    }

    result.ok = true;
    result.sampleRate = inspected.info.sampleRate;
    result.metadata = inspected.info.metadata;
    result.info = inspected.info;
    return result;
}

SafeAudioIngestor::LoadResult SafeAudioIngestor::loadWhole (const juce::File& file, const IngestLimits& limits,
                                                            const std::atomic<bool>* cancel) const
{
    if (! file.existsAsFile())
        return loadFailure (IngestError::FileMissing);

    auto reader = createReader (file);

    if (reader == nullptr)
        return loadFailure (IngestError::UnsupportedFormat);

    return decode (std::move (reader), file.getSize(), limits, cancel);
}

SafeAudioIngestor::LoadResult SafeAudioIngestor::loadWholeFromMemory (juce::MemoryBlock block, const IngestLimits& limits,
                                                                      const std::atomic<bool>* cancel) const
{
    if (block.isEmpty())
        return loadFailure (IngestError::FileMissing);

    const auto size = (int64_t) block.getSize();
    auto stream = std::make_unique<juce::MemoryInputStream> (std::move (block));
    std::unique_ptr<juce::AudioFormatReader> reader (manager->createReaderFor (std::move (stream)));

    if (reader == nullptr)
        return loadFailure (IngestError::UnsupportedFormat);

    return decode (std::move (reader), size, limits, cancel);
}

InspectResult SafeAudioIngestor::streamChunks (const juce::File& file, int blockSize, const IngestLimits& limits,
                                               const ChunkCallback& callback, const std::atomic<bool>* cancel) const
{
    IngestedAudioFileInfo info;
    auto reader = openReader (file, limits, &info);

    if (reader == nullptr)
        return InspectResult::failure (IngestError::ReadFailed);

    blockSize = juce::jlimit (1024, decodeBlock, blockSize);
    juce::AudioBuffer<float> chunk (info.numChannels, blockSize);

    for (int64_t position = 0; position < info.lengthInSamples;)
    {
        if (cancel != nullptr && cancel->load())
            return InspectResult::failure (IngestError::Cancelled);

        chunk.clear();
        const int n = (int) juce::jmin ((int64_t) blockSize, info.lengthInSamples - position);

        if (! reader->read (&chunk, 0, n, position, true, true))
            return InspectResult::failure (IngestError::ReadFailed);

        const juce::AudioBuffer<float> view (chunk.getArrayOfWritePointers(), chunk.getNumChannels(), n);

        if (callback == nullptr || ! callback (view, position, n))
            return InspectResult::failure (IngestError::Cancelled);

        position += n;
    }

    return success (std::move (info));
}

} // namespace sorvel
