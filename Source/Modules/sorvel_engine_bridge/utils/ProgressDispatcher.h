#pragma once

#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

/**
    Carries progress records from render worker threads to one consumer at a
    bounded rate. Workers post without blocking on the consumer; one dispatch
    thread drains a bounded queue (dropping the oldest records when it is
    full), spaces deliveries by the configured interval and calls the
    consumer on its own thread or on the message thread (through a weak
    reference that cannot outlive the dispatcher). It can also print each
    delivered record as a console progress line.

    stop never blocks without bound: a dispatch thread that does not end
    within the time-out is detached (it keeps only shared state alive) and
    stop reports false. Consumer exceptions are caught and counted.
*/
class ProgressDispatcher
{
public:
    struct Config
    {
        double updateRateHz = 10.0;          ///< deliveries per second, above 0 and at most 100
        bool coalesceUpdates = true;         ///< a pass takes every queued record (else only the oldest)
        bool deliverOnMessageThread = false;
        bool consoleOutput = true;
        bool consoleLineMode = false;        ///< one tagged line per record instead of rewriting one line
        int maxQueueSize = 100;              ///< above 0
    };

    struct ProgressInfo
    {
        juce::String operation;
        juce::String currentItem;
        juce::String message;
        double progress = 0.0;
        int completedItems = 0;
        int totalItems = 0;
        double etaSeconds = 0.0;
        bool isComplete = false;
        bool isError = false;
        juce::String errorMessage;
    };

    struct Statistics
    {
        int queueSize = 0;
        uint64_t posted = 0, delivered = 0, dropped = 0, callbackFailures = 0;
        int intervalMs = 0;                  ///< the configured interval once a record was delivered, else 0
    };

    using Callback = std::function<void (const ProgressInfo&)>;

    /** An invalid configuration (rate outside (0, 100], capacity not above 0) is replaced by the defaults. */
    explicit ProgressDispatcher (const Config& config);
    ~ProgressDispatcher();

    /** False when already running or the callback is empty; else starts the dispatch thread. */
    bool start (Callback callback);

    /** Ends the dispatch thread; true when it ended within timeoutMs (or none ran).
        On a time-out the thread is detached and false returned. Queued records stay undelivered. */
    bool stop (int timeoutMs);

    /** Queues a record (ignored unless running). Any thread; never waits for the consumer. */
    void post (const ProgressInfo& info);
    void postProgress (const juce::String& operation, int completed, int total, const juce::String& currentItem);
    void postProgress (const juce::String& operation, double fraction, const juce::String& message);
    void postError (const juce::String& operation, const juce::String& error);
    void postComplete (const juce::String& operation);

    Statistics getStatistics() const;

    /** The configuration in effect (after validation). */
    const Config& getConfig() const noexcept { return config; }

    bool isRunning() const noexcept;

    /** The console text of a record, e.g. "Rendering - a.wav [3/10] ETA: 01:02:05". Pure. */
    static juce::String formatConsoleText (const ProgressInfo& info);

    /** The validated form of a configuration. Pure. */
    static Config validateConfig (const Config& config);

private:
    struct Shared;

    static void dispatchThreadMain (std::shared_ptr<Shared> shared);
    static void runPass (const std::shared_ptr<Shared>& shared);
    static void deliver (const std::shared_ptr<Shared>& shared, const ProgressInfo& info);
    static void callConsumer (Shared& shared, const ProgressInfo& info);
    static void printToConsole (const Config& config, const ProgressInfo& info);

    const Config config;
    std::shared_ptr<Shared> shared;
    std::unique_ptr<std::thread> dispatchThread;
    std::mutex lifecycleMutex;

    JUCE_DECLARE_NON_COPYABLE (ProgressDispatcher)
};
