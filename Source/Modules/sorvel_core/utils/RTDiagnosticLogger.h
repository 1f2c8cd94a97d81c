#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace sorvel
{

/** Severity of a real-time diagnostic event. */
enum class RTDiagnosticLevel : uint8_t { trace = 0, info = 1, warn = 2, error = 3, critical = 4 };

/** What happened; the numbers are part of the event's meaning. */
enum class RTDiagnosticEventType : uint16_t
{
    coreCreated = 100, coreDestroyed = 101, corePrepared = 102,
    processingStarted = 200, processingCompleted = 201, processingSkipped = 202, processingError = 203,
    parameterChanged = 300, invalidParameterValue = 301,
    bufferUnderrun = 400, bufferOverrun = 401, latencySpike = 402, cpuLoad = 403,
    inputDroppedProcessedAudio = 404, inputReceivedEmptyAudio = 405,
    dspClipping = 500, dspSilence = 501, dspGainChange = 502,
    connectionAdded = 600, connectionRemoved = 601,
    eqMatchInputMissing = 700, eqMatchStatus = 701, eqMatchSkipped = 702, eqMatchApplied = 703
};

/**
    One fixed-size diagnostic event, built on the stack by audio-thread code.
    value1 and value2 are read as float or int32 depending on the type.
*/
struct RTDiagnosticEvent
{
    uint32_t nodeId = 0;
    uint16_t type = 0;
    uint8_t level = 0;
    uint8_t channel = 255;          ///< 255: no channel
    int64_t timestamp = 0;          ///< steady-clock nanoseconds
    uint64_t samplePosition = 0;
    union Value { float f; int32_t i; };
    Value value1 { 0.0f }, value2 { 0.0f };
    uint32_t sourceChannels = 0, destChannels = 0, blockSamples = 0, rangeLength = 0, sampleRate = 0;
    uint32_t parameterId = 0;
    uint8_t flags = 0;              ///< bit 0: samplePosition is present

    /** An event stamped with the steady clock now. Audio thread safe. */
    static RTDiagnosticEvent make (uint32_t nodeId, RTDiagnosticEventType type, RTDiagnosticLevel level,
                                   float value1 = 0.0f, float value2 = 0.0f) noexcept
    {
        RTDiagnosticEvent e;
        e.nodeId = nodeId;
        e.type = (uint16_t) type;
        e.level = (uint8_t) level;
        e.timestamp = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
        e.value1.f = value1;
        e.value2.f = value2;
        return e;
    }
};

/** The logger's counters. */
struct RTDiagnosticStats
{
    int currentQueueUsage = 0, maxQueueUsage = 0, queueCapacity = 0;
    int64_t eventsProcessed = 0, eventsDropped = 0;
};

/**
    The process-wide sink for real-time diagnostic events.

    It is never started: initialise starts nothing, logEvent keeps nothing and
    returns true, and the statistics stay zero. Audio-thread code may report
    events freely; reporting costs a function call and never allocates, locks
    or formats text.
*/
class RTDiagnosticLogger
{
public:
    /** The one instance, built on first use (thread-safe), destroyed at exit. */
    static RTDiagnosticLogger& getInstance();

    /** Whether the logger runs; always false: nothing is started. */
    bool initialise() noexcept { return running.load(); }

    /** Accepts an event; it is not kept. Any thread, audio thread included. */
    bool logEvent (const RTDiagnosticEvent&) noexcept { return true; }

    /** All zero: nothing is queued or counted. */
    RTDiagnosticStats getStats() const noexcept { return {}; }

    /** Stops a running logger; nothing to do when it never ran. Message thread or exit. */
    void shutdown() noexcept;

    /** A small identifier for a parameter name (1, 2, … in order of first
        use). Not for the audio thread: it locks. */
    uint32_t getParameterIdentifier (const juce::String& name);

    /** The description that belongs to an event type ("Core created", …); empty for an unknown type. */
    static juce::String describe (uint16_t type);

    ~RTDiagnosticLogger() { shutdown(); }

private:
    RTDiagnosticLogger() = default;

    std::atomic<bool> running { false }, stopRequested { false };
    std::mutex namesLock;
    std::map<juce::String, uint32_t> names;
    uint32_t nextIdentifier = 1;

    JUCE_DECLARE_NON_COPYABLE (RTDiagnosticLogger)
};

/** Hands an event to the logger at most `limit` times from the place of use
    (a counter of its own per expansion). Evaluates each argument at most once. */
#define SORVEL_RT_LOG_LIMITED(limit, eventExpression)                                              \
    do {                                                                                           \
        static std::atomic<int32_t> sorvelRtLogCount { 0 };                                        \
        if (sorvelRtLogCount.load (std::memory_order_relaxed) < (limit))                           \
        {                                                                                          \
            sorvelRtLogCount.fetch_add (1, std::memory_order_relaxed);                             \
            ::sorvel::RTDiagnosticLogger::getInstance().logEvent (eventExpression);                \
        }                                                                                          \
    } while (false)

#define RT_LOG_EQ_AUDIO_ENGINE_NULL(nodeId) \
    SORVEL_RT_LOG_LIMITED (3, ::sorvel::RTDiagnosticEvent::make ((uint32_t) (nodeId), ::sorvel::RTDiagnosticEventType::eqMatchInputMissing, ::sorvel::RTDiagnosticLevel::warn))
#define RT_LOG_EQ_STATUS_CHECK(nodeId, enabled, strength) \
    SORVEL_RT_LOG_LIMITED (5, ::sorvel::RTDiagnosticEvent::make ((uint32_t) (nodeId), ::sorvel::RTDiagnosticEventType::eqMatchStatus, ::sorvel::RTDiagnosticLevel::trace, (float) (enabled), (float) (strength)))
#define RT_LOG_EQ_SKIPPED(nodeId, flags, strength) \
    SORVEL_RT_LOG_LIMITED (5, ::sorvel::RTDiagnosticEvent::make ((uint32_t) (nodeId), ::sorvel::RTDiagnosticEventType::eqMatchSkipped, ::sorvel::RTDiagnosticLevel::trace, (float) (flags), (float) (strength)))
#define RT_LOG_EQ_APPLIED(nodeId, samples, strength) \
    SORVEL_RT_LOG_LIMITED (3, ::sorvel::RTDiagnosticEvent::make ((uint32_t) (nodeId), ::sorvel::RTDiagnosticEventType::eqMatchApplied, ::sorvel::RTDiagnosticLevel::trace, (float) (samples), (float) (strength)))

} // namespace sorvel
