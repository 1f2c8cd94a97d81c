#pragma once

// The helpers of SorvelConvolutionReverbNode's IR loading: the background
// "IR Processing" thread with its one-job slot, the message-thread invoker,
// the reshape debounce timer and the suspension of the audio path. Included
// only by the node's own .cpp files.

#include "SorvelConvolutionReverbNode.h"

namespace SorvelNodes
{

/** Decodes and reshapes one IR job at a time on copies; a newer submission
    replaces a job that has not started and makes a running one stop at its
    next check point. Results return to the message thread by posted
    messages that check the node's weak reference and the job generation. */
class SorvelConvolutionReverbNode::IRProcessingThread : public juce::Thread
{
public:
    explicit IRProcessingThread (SorvelConvolutionReverbNode& owner);
    ~IRProcessingThread() override;

    void submitJob (const juce::MemoryBlock& bytes, double targetRate, const juce::String& name, const IRModificationParams& params);
    void cancelPendingJob();

    /** Asks the thread to end and waits up to timeoutMs for it. */
    void shutdown (int timeoutMs);

    int getJobGeneration() const noexcept { return jobGeneration.load(); }

    void run() override;

private:
    void postFailure (int generation);

    std::atomic<int> jobGeneration { 0 };
    juce::WeakReference<SorvelConvolutionReverbNode> nodeRef;
    std::atomic<bool> cancelFlag { false };
    juce::CriticalSection jobLock;
    juce::MemoryBlock jobBytes;
    double jobRate = 0.0;
    juce::String jobName;
    IRModificationParams jobParams;
    bool hasJob = false;
    juce::WaitableEvent wakeUp;
};

/** The audio path's way to get message-thread work done: triggering posts
    one framework message and allocates nothing. */
class SorvelConvolutionReverbNode::MessageThreadInvoker : public juce::AsyncUpdater
{
public:
    explicit MessageThreadInvoker (SorvelConvolutionReverbNode& n) : node (n) {}
    void handleAsyncUpdate() override;

private:
    SorvelConvolutionReverbNode& node;
};

/** Restarted by every shaping change the audio path reports; reshapes once
    300 ms after the last. */
class SorvelConvolutionReverbNode::IRReprocessDebounceTimer : public juce::Timer
{
public:
    explicit IRReprocessDebounceTimer (SorvelConvolutionReverbNode& n) : node (n) {}
    void timerCallback() override;

private:
    SorvelConvolutionReverbNode& node;
};

/** Makes the audio path stand still while message-thread code changes what
    it reads. Waits at most 100 ms for the audio side to acknowledge; the
    changes themselves are made under the process lock, so a late
    acknowledgement is only logged. */
class SorvelConvolutionReverbNode::ScopedProcessingSuspension
{
public:
    ScopedProcessingSuspension (SorvelConvolutionReverbNode& node, bool active);
    ~ScopedProcessingSuspension();

    /** active when the node is prepared, no suspension is requested and (with
        messageThreadOnly) the caller is the message thread. */
    static bool shouldSuspend (const SorvelConvolutionReverbNode& node, bool messageThreadOnly);

private:
    SorvelConvolutionReverbNode& node;
    const bool active;

    JUCE_DECLARE_NON_COPYABLE (ScopedProcessingSuspension)
};

} // namespace SorvelNodes
