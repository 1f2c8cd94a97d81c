#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace sorvel
{

/** Numeric DSP error codes; the hundreds digit is the category (−1xx Buffer,
    −2xx Parameter, −3xx Processing, −4xx DSP, −5xx System). */
enum DSPErrorCode : int32_t
{
    NoError                   = 0,
    BufferAllocationFailed    = -100,
    BufferTooSmall            = -101,
    NoBuffersAvailable        = -102,
    InvalidBufferDimensions   = -103,
    BufferAccessOutOfBounds   = -104,
    InputExceedsCapacity      = -105,
    ParameterOutOfRange       = -200,
    ParameterUpdateFailed     = -201,
    ParameterCacheMiss        = -202,
    ProcessingTooLong         = -300,
    InvalidSampleRate         = -301,
    InvalidChannelCount       = -302,
    OversamplingFailed        = -303,
    DSPInitialisationFailed   = -400,
    FilterUpdateFailed        = -401,
    UnknownDistortionMode     = -402,
    ThreadSafetyViolation     = -500,
    RealtimeViolation         = -501,
    UnexpectedAllocation      = -502,
    LockContention            = -503
};

/** One recorded error. The message is empty when none was given or when it
    was 64 characters or longer (it is never cut). */
struct DSPErrorRecord
{
    int32_t code = 0;
    int64_t timestamp = 0;     ///< juce::Time::getHighResolutionTicks()
    char message[64] = {};
    const char* file = nullptr; ///< a static text, or null
    int32_t line = 0;
};

/**
    The last sixteen DSP errors of one DSP object, with counters per category.
    Recording is lock-free and allocation-free, so the audio thread may record
    while other threads read; a record copied during its own rewrite may come
    out half-updated (the counters are always exact).

    A plain structure with no heap use: embed it in its owner.
*/
class DSPErrorReporter
{
public:
    static constexpr int capacity = 16;
    static constexpr int numCategories = 5;

    /** Records one error; code 0 is ignored. Any thread, audio thread included. */
    void recordError (int32_t code, const char* message, const char* file, int32_t line) noexcept;

    bool hasErrors() const noexcept             { return totalErrors.load() > 0; }
    int getTotalErrorCount() const noexcept     { return totalErrors.load(); }

    /** The newest record of the last error's code; all zero when there is none. */
    DSPErrorRecord getLastError() const noexcept;

    /** Up to sixteen records, oldest first. Not for the audio thread (allocates). */
    std::vector<DSPErrorRecord> getRecentErrors() const;

    /** How many of getRecentErrors carry code. */
    int countRecentErrors (int32_t code) const;

    /** Clears records and counters. Not while another thread records. */
    void reset() noexcept;

    /** The counter of code's category; 0 for a code outside the five. */
    int getCategoryErrorCount (int32_t code) const noexcept;

    static juce::String getErrorMessage (int32_t code);
    static juce::String getCategoryName (int32_t code);
    static bool isCriticalError (int32_t code) noexcept;

    /** 0 … 4 for Buffer … System, −1 for any other code. */
    static int categoryIndex (int32_t code) noexcept;

private:
    std::array<DSPErrorRecord, capacity> records {};
    std::atomic<int32_t> writeCount { 0 };
    std::atomic<int32_t> totalErrors { 0 };
    std::array<std::atomic<int32_t>, numCategories> categoryCounts {};
    std::atomic<int32_t> lastErrorCode { 0 };
};

} // namespace sorvel
