#pragma once

#include <sorvel_core/utils/HazardPointerManager.h>

#include <audio_engine/audio_engine.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/**
    Plays one prepared engine graph block by block while other threads may
    replace it at any time.

    The processing thread never locks, allocates or deletes: it protects the
    current graph with a hazard slot for one block. Installing a graph
    prepares it first and publishes it in one pointer store; the replaced
    graph is retired and deleted only once no hazard slot holds it, or parked
    in a list that a 5 s timer on the message thread empties slowly (only
    graphs no slot holds). Requests from threads other than the message
    thread are handed there and waited for with a time-out.

    The player runs its graph on the calling thread only: the accessors of a
    multi-threaded player answer null, false, 0 or do nothing.
*/
class SafeNodePlayer
{
public:
    /** How long a parked graph waits at least, and the timer's interval. */
    static constexpr int GRACE_PERIOD_MS = 5000;
    /** Parked graphs kept by the timer (the most recent ones). */
    static constexpr int maxRetainedGraphs = 5;
    /** A suspension lifts itself on the first timer tick after this long. */
    static constexpr uint32_t maxSuspensionMs = 30000;

    SafeNodePlayer();
    ~SafeNodePlayer();

    //==============================================================================
    /** Installs (or, with null, clears) the graph on the calling thread: the
        message thread, an offline render worker or a process without a
        message manager. A graph that fails to prepare leaves the player invalid. */
    void setNode (std::unique_ptr<audioengine::graph::Node> root, double sampleRate, int blockSize);

    /** setNode from any thread: false for an invalid format (the node is
        deleted) or when the message thread did not answer within timeoutMs. */
    bool setNodeThreadSafe (std::unique_ptr<audioengine::graph::Node> root, double sampleRate, int blockSize, int timeoutMs);

    /** Unpublishes the graph and parks it (not offered to the hazard manager). */
    void clearNode();

    /** Stores the sanitised format for the next installation. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** prepareToPlay from any thread; false for an invalid format or a time-out. */
    bool prepareToPlayThreadSafe (double sampleRate, int blockSize, int timeoutMs);

    /** Runs one block into the (cleared) destination: adds the root's output.
        Outputs silence when suspended, without a graph, or when another call
        runs. Audio thread: no lock, no allocation, no deletion. */
    void process (audioengine::graph::Node::ProcessContext& context) noexcept;

    bool isValid() const noexcept;
    bool hasNode() const noexcept { return nodeInstalled.load(); }

    void suspend() noexcept;
    void resume() noexcept;
    bool isSuspended() const noexcept { return suspended.load(); }

    //==============================================================================
    // The swap protocol of the graph's player slot.
    /** Marks a swap pending; true when a graph is installed. */
    bool prepareForAtomicSwap() noexcept;
    /** Ends the swap and resets the metrics. */
    void completeAtomicSwap() noexcept;
    bool isSwapPending() const noexcept { return swapPending.load(); }
    static constexpr bool supportsAtomicSwap() noexcept { return true; }
    /** Cancels a pending swap and starts the clean-up timer (not in headless mode). */
    void prepareForRetirement();

    //==============================================================================
    // Metrics and diagnostics.
    double getPreparedSampleRate() const noexcept { return preparedSampleRate.load(); }
    uint64_t getInstanceId() const noexcept      { return instanceId; }
    uint64_t getProcessCount() const noexcept    { return processCount.load(); }
    uint64_t getSuccessfulProcessCount() const noexcept { return processCount.load(); }
    uint64_t getExceptionCount() const noexcept  { return exceptionCount.load(); }
    uint64_t getConsecutiveExceptionCount() const noexcept { return consecutiveExceptions.load(); }
    uint64_t getBufferClearCount() const noexcept { return bufferClears.load(); }
    uint64_t getNoPlayerCount() const noexcept   { return noPlayerCount.load(); }
    uint64_t getReentrantSkipCount() const noexcept { return reentrantSkips.load(); }
    uint64_t getAverageProcessingTimeNs() const noexcept;
    uint64_t getMaxProcessingTimeNs() const noexcept { return maxProcessingNs.load(); }
    juce::String getDiagnosticInfo() const;

    /** Graphs waiting in the parked list. */
    int getRetainedGraphCount() const;

    bool isHeadlessMode() const noexcept          { return headlessMode; }
    bool isCallbackTimerRunning() const;

    // Answers of a single-threaded player.
    int getLatencySamples() const noexcept        { return 0; }
    void* getNode() const noexcept                { return nullptr; }
    void* getRawPlayer() const noexcept           { return nullptr; }
    void* getUnderlyingPlayer() const noexcept    { return nullptr; }
    bool isCorrupted() const noexcept             { return false; }
    void setNumThreads (int) noexcept             {}

    /** The timer's tick (message thread; tests call it directly): lifts an
        old suspension, scans retired graphs and deletes the oldest parked
        graph beyond the five most recent when no hazard slot holds it. */
    void onCallbackTimer();

    //==============================================================================
    /** A sample rate is accepted when finite and within 22050..192000. */
    static bool isValidSampleRate (double rate) noexcept;
    /** A block size is accepted within 32..8192. */
    static bool isValidBlockSize (int size) noexcept;
    static double sanitiseSampleRate (double rate) noexcept;
    static int sanitiseBlockSize (int size) noexcept;

private:
    struct GraphHolder
    {
        std::unique_ptr<audioengine::graph::NodeGraph> graph;
    };

    class CallbackTimer;
    struct ThreadSafeOpState;
    struct PrepareOpState;

    void disposeReplaced (std::unique_ptr<GraphHolder> old);
    void park (std::unique_ptr<GraphHolder> old);
    void startTimerIfAllowed();
    static bool mayRunDirectly();
    static void clearDestination (audioengine::graph::Node::ProcessContext& context) noexcept;

    juce::WeakReference<SafeNodePlayer>::Master masterReference;
    friend class juce::WeakReference<SafeNodePlayer>;

    const bool headlessMode;
    std::atomic<GraphHolder*> currentGraph { nullptr };
    std::unique_ptr<GraphHolder> ownedGraph;
    sorvel::HazardPointerManager<GraphHolder> hazardPointers;
    std::vector<std::unique_ptr<GraphHolder>> retainedGraphs;
    juce::CriticalSection retainedLock;
    std::atomic<bool> nodeInstalled { false };
    double sampleRate = 0.0;
    int blockSize = 0;
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<bool> processing { false };
    std::atomic<bool> suspended { false };
    std::atomic<uint32_t> suspendedAtMs { 0 };
    std::atomic<bool> swapPending { false };
    std::atomic<uint64_t> processCount { 0 }, exceptionCount { 0 }, totalProcessingNs { 0 }, maxProcessingNs { 0 },
                          reentrantSkips { 0 }, consecutiveExceptions { 0 }, bufferClears { 0 }, noPlayerCount { 0 };
    const uint64_t instanceId;
    std::unique_ptr<CallbackTimer> callbackTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SafeNodePlayer)
};
