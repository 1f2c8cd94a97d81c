#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>

namespace sorvel
{

/** Destroys hosted plug-in instances safely: never on a render or audio
    thread, never while a render holds a ScopedDestructionDeferral, never in
    the middle of another plug-in's destruction. Instances handed over are
    destroyed later, newest first, one per 100 ms timer tick on the message
    thread. Some plug-ins are never destroyed at all but quarantined: kept
    alive until the process ends. After cleanUpDanglingPlugins (final
    shutdown) nothing is destroyed any more and every hand-over is
    quarantined.

    deletePluginAsync may be called from any thread; destruction happens only
    on the message thread. The lock is never held while an instance is
    destroyed or quarantined. */
class AsyncPluginDeleter : private juce::Timer,
                           public juce::DeletedAtShutdown
{
public:
    /** The process-wide deleter, created on first use; null (with an
        assertion report) when called from inside its own construction. */
    static AsyncPluginDeleter* getInstance();

    /** The deleter, or null when none was created yet. */
    static AsyncPluginDeleter* getInstanceWithoutCreating() noexcept;

    /** Takes the instance over and queues it, or quarantines it at once when
        the deleter is closed. A null instance is ignored. */
    void deletePluginAsync (std::unique_ptr<juce::AudioPluginInstance> instance);

    /** Destroys or quarantines at most one queued instance (the newest);
        true when one was handled. With respectDeferrals, nothing happens
        while a render holds a deferral or once the deleter is closed.
        Message thread only. */
    bool deletePending (bool respectDeferrals);

    /** Final clean-up (application shutdown, end of an in-application
        headless batch run): closes the deleter and quarantines everything
        still queued, so no plug-in destructor runs during shutdown. Message
        thread. */
    static void cleanUpDanglingPlugins();

    /** Emergency drain of a run that is about to end the process (the batch
        path's fatal-error road): gets the deleter (creating it), stops its
        timer, closes it, turns the message loop for 10 ms when called on the
        message thread, then destroys every queued instance at once,
        deferrals or not (instances of plug-ins known to crash on
        destruction are still quarantined). A plug-in destructor may throw;
        the caller catches. */
    static void drainNow();

    /** True for instances of plug-ins known to crash when destroyed. */
    static bool mustQuarantine (juce::AudioPluginInstance& instance);

    /** Keeps the instance alive until the process ends. Any thread. */
    static void quarantine (std::unique_ptr<juce::AudioPluginInstance> instance);

    /** Quarantines every queued instance, newest first. */
    void quarantineAll();

    int getPendingCount() const;
    bool isClosed() const;

    static int getActiveDeferralCount() noexcept;
    static int getQuarantineCount();

    ~AsyncPluginDeleter() override;

private:
    AsyncPluginDeleter() = default;

    void timerCallback() override;
    void startTimerFromMessageThread();
    void handle (std::unique_ptr<juce::AudioPluginInstance> instance);
    std::unique_ptr<juce::AudioPluginInstance> takeNewest();

    friend class ScopedDestructionDeferral;
    static std::atomic<int> activeDeferrals;

    juce::CriticalSection lock;
    juce::OwnedArray<juce::AudioPluginInstance> pending;
    bool isDeleting = false; // message thread only
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (AsyncPluginDeleter)
};

/** Held by render work while it renders: queued plug-in instances are not
    destroyed meanwhile. May be created and destroyed on different threads. */
class ScopedDestructionDeferral
{
public:
    ScopedDestructionDeferral() noexcept;
    ~ScopedDestructionDeferral();

    JUCE_DECLARE_NON_COPYABLE (ScopedDestructionDeferral)
};

} // namespace sorvel
