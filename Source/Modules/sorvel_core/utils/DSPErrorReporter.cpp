#include "DSPErrorReporter.h"

#include <cstring>

namespace sorvel
{

int DSPErrorReporter::categoryIndex (int32_t code) noexcept
{
    if (code <= -100 && code >= -599)
        return (-code) / 100 - 1;

    return -1;
}

void DSPErrorReporter::recordError (int32_t code, const char* message, const char* file, int32_t line) noexcept
{
    if (code == 0)
        return;

    lastErrorCode.store (code);

    if (const int category = categoryIndex (code); category >= 0)
        categoryCounts[(size_t) category].fetch_add (1);

    const int32_t index = writeCount.fetch_add (1);

    DSPErrorRecord record;
    record.code = code;
    record.timestamp = juce::Time::getHighResolutionTicks();
    record.file = file;
    record.line = line;

    // A long message is dropped rather than cut, so a stored text is always whole.
    if (message != nullptr)
        if (const auto length = std::strlen (message); length < sizeof (record.message))
            std::memcpy (record.message, message, length + 1);

    records[(size_t) (((uint32_t) index) % capacity)] = record;
    totalErrors.fetch_add (1);
}

DSPErrorRecord DSPErrorReporter::getLastError() const noexcept
{
    const int32_t code = lastErrorCode.load();

    if (code == 0)
        return {};

    const int32_t written = writeCount.load();

    for (int i = 0; i < juce::jmin (written, capacity); ++i)
    {
        const auto& record = records[(size_t) (((uint32_t) (written - 1 - i)) % capacity)];

        if (record.code == code)
            return record;
    }

    DSPErrorRecord fallback;
    fallback.code = code;
    fallback.timestamp = juce::Time::getHighResolutionTicks();
    return fallback;
}

std::vector<DSPErrorRecord> DSPErrorReporter::getRecentErrors() const
{
    const int32_t written = writeCount.load();
    const int32_t n = juce::jmin (written, (int32_t) capacity);
    std::vector<DSPErrorRecord> result;
    result.reserve ((size_t) n);

    for (int32_t i = 0; i < n; ++i)
    {
        const auto& record = records[(size_t) (((uint32_t) (written - n + i)) % capacity)];

        if (record.code != 0)
            result.push_back (record);
    }

    return result;
}

int DSPErrorReporter::countRecentErrors (int32_t code) const
{
    int count = 0;

    for (auto& record : getRecentErrors())
        count += record.code == code ? 1 : 0;

    return count;
}

void DSPErrorReporter::reset() noexcept
{
    records.fill ({});
    writeCount = 0;
    totalErrors = 0;
    lastErrorCode = 0;

    for (auto& c : categoryCounts)
        c = 0;
}

int DSPErrorReporter::getCategoryErrorCount (int32_t code) const noexcept
{
    const int category = categoryIndex (code);
    return category >= 0 ? categoryCounts[(size_t) category].load() : 0;
}

juce::String DSPErrorReporter::getErrorMessage (int32_t code)
{
    switch (code)
    {
        case NoError:                  return "No error";
        case BufferAllocationFailed:   return "Buffer allocation failed";
        case BufferTooSmall:           return "Buffer too small for operation";
        case NoBuffersAvailable:       return "No buffers available in pool";
        case InvalidBufferDimensions:  return "Invalid buffer dimensions";
        case BufferAccessOutOfBounds:  return "Buffer access out of bounds";
        case ParameterOutOfRange:      return "Parameter value out of range";
        case ParameterUpdateFailed:    return "Failed to update parameter";
        case ParameterCacheMiss:       return "Parameter cache miss";
        case ProcessingTooLong:        return "Processing took too long";
        case InvalidSampleRate:        return "Invalid sample rate";
        case InvalidChannelCount:      return "Invalid channel count";
        case OversamplingFailed:       return "Oversampling operation failed";
        case DSPInitialisationFailed:  return "DSP component initialization failed";
        case FilterUpdateFailed:       return "Filter coefficient update failed";
        case UnknownDistortionMode:    return "Unknown distortion mode";
        case ThreadSafetyViolation:    return "Thread safety violation detected";
        case RealtimeViolation:        return "Real-time constraint violation";
        case UnexpectedAllocation:     return "Unexpected memory allocation";
        case LockContention:           return "Lock contention on audio thread";
        default:                       return "Unknown error code: " + juce::String (code);
    }
}

juce::String DSPErrorReporter::getCategoryName (int32_t code)
{
    static const char* const names[] = { "Buffer", "Parameter", "Processing", "DSP", "System" };
    const int category = categoryIndex (code);
    return category >= 0 ? names[category] : "Unknown";
}

bool DSPErrorReporter::isCriticalError (int32_t code) noexcept
{
    return code == BufferAccessOutOfBounds || code == ProcessingTooLong || code == ThreadSafetyViolation
        || code == RealtimeViolation || code == UnexpectedAllocation;
}

} // namespace sorvel
