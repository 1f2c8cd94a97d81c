#pragma once

#include <audio_engine/engine/Edit.h>
#include <sorvel_core/interfaces/IAudioSession.h>
#include <sorvel_core/interfaces/IGraphAttachableSession.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SorvelNodeGraph;

namespace sorvel
{

class AudioEngineDeviceAdapter;

/** Where work meant for "the message thread" has to go, seen from the calling
    thread. current() reads the process's real state; tests may hand a
    session other facts (see AudioSession::setMessageThreadFactsForTesting). */
struct MessageThreadFacts
{
    bool messageManagerExists = false;
    bool callerIsMessageThread = false;      ///< the framework's thread, or one holding its lock
    bool headlessThreadRunning = false;
    bool callerIsHeadlessThread = false;
    bool uiTestMode = false;

    static MessageThreadFacts current();

    /** True when a message loop of either kind serves the process and the
        caller is not (outside UI test mode) already on it. */
    bool needsHandOver() const noexcept;
};

/**
    A session over one engine Edit: the preview session of the application,
    or an offline session that a render, the batch processor or a test
    creates for its own graph.

    The Edit is made on the message thread (or the headless message thread
    standing in for it), or directly on the caller when no message loop
    serves the process. An offline session never plays through a device; a
    session may defer its Edit until it is first asked for one.

    Teardown runs once; test runs keep their Edits alive (quarantined) rather
    than destroy them without a pumped message thread.
*/
class AudioSession : public IAudioSession,
                     public IGraphAttachableSession,
                     private audioengine::TransportControl::Listener,
                     private juce::ChangeListener
{
public:
    /** offlineRenderingMode: no device playback. deferEditCreation: no Edit
        until one is asked for; otherwise ensureEditExists (false) runs now. */
    AudioSession (audioengine::Engine&, AudioEngineDeviceAdapter&, bool offlineRenderingMode, bool deferEditCreation);

    ~AudioSession() override;

    //==============================================================================
    bool openSession() override                         { return false; }
    void closeSession() override                        {}
    bool isOpen() const override                        { return hasEdit(); }
    int64_t currentGeneration() const override          { return 0; }
    bool withSession (const std::function<void()>&) override { return false; }
    bool hasEdit() const override;
    bool ensureEditExists (bool force) override;
    bool isPlaybackContextReady() const override;
    bool hasNonZeroEditLength() const override;
    void ensurePlaybackContext() override;
    bool isTransportPlaying() const override;
    bool isTransportStopping() const override;
    double getTransportPositionSeconds() const override;
    ITransport* getTransportInterface() override;
    void setCachedTransportPlaying (bool playing) override;
    void restoreTransportAfterGraphSwap() override;
    bool isOfflineRenderingMode() const override        { return offlineRenderingMode.load(); }
    bool isInScopedLoading() const override             { return scopedLoading.load(); }
    bool setPlaybackSpeed (double ratio) override;
    double getCurrentPlaybackSpeed() const override     { return 1.0; }
    int64_t addChangedCallback (std::function<void()> callback) override;
    void removeChangedCallback (int64_t id) override;

    //==============================================================================
    /** The Edit, made on demand unless the session is shutting down; null when none could be made. */
    audioengine::Edit* getCurrentEdit();

    /** The Edit's transport, or null without an Edit. */
    audioengine::TransportControl* getTransportControl() const;

    juce::String getLastError() const;

    /** true: offline rendering from now on; stops the transport without
        clearing devices and frees its playback context. */
    void setTransportSuspended (bool suspended);

    /** Attaches the graph (null detaches); the graph registers itself here. */
    void setSorvelNodeGraph (SorvelNodeGraph* graph) override;

    /** Detaches only when graph is still the attached one; true when it did. */
    bool clearSorvelNodeGraphIfCurrent (SorvelNodeGraph* graph) override;

    SorvelNodeGraph* getSorvelNodeGraph() const noexcept { return nodeGraph.load(); }

    /** One-shot ordered shutdown (on the message thread where one answers). */
    void teardownForShutdown (bool quarantineOfflineEdit);

    /** True once teardown or destruction has begun. */
    bool isShuttingDown() const noexcept { return shuttingDown.load(); }

    /** The thread on which the current Edit was made (diagnostics and tests). */
    juce::Thread::ThreadID getEditCreationThread() const noexcept { return editCreationThread.load(); }

    /** Edits kept alive by teardown in test runs, until the process ends. */
    static int getNumQuarantinedEdits();

    /** Replaces the facts this session judges its hand-overs by (tests). */
    void setMessageThreadFactsForTesting (std::function<MessageThreadFacts()> provider);

    /** How long the hand-overs wait for the message thread. */
    static constexpr int editCreationTimeoutMs = 20000;
    static constexpr int teardownTimeoutMs = 5000;

private:
    class TransportAdapter;

    bool createEditNow();
    void runTeardownSteps (bool quarantineOfflineEdit);
    void releaseEditPlayback (audioengine::Edit&);
    void quarantine (std::unique_ptr<audioengine::Edit>, const juce::String& reason);
    void deleteEdit (std::unique_ptr<audioengine::Edit>);
    MessageThreadFacts facts() const;

    void playbackContextChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::CriticalSection changedCallbacksLock;
    std::vector<std::pair<int64_t, std::function<void()>>> changedCallbacks;
    int64_t nextCallbackId = 1;

    std::unique_ptr<TransportAdapter> transportAdapter;
    audioengine::Engine& engine;
    AudioEngineDeviceAdapter& deviceAdapter;

    mutable std::mutex editMutex;                  // guards the pointer, not the Edit
    std::unique_ptr<audioengine::Edit> edit;
    std::recursive_mutex editCreationLock;         // serialises on-demand creation

    mutable std::mutex lastErrorMutex;
    juce::String lastError;

    std::atomic<bool> offlineRenderingMode;
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> scopedLoading { false };
    std::atomic<bool> cachedPlaying { false };
    std::atomic<bool> teardownStarted { false };
    bool registeredAsChangeListener = false;
    std::atomic<SorvelNodeGraph*> nodeGraph { nullptr };
    std::atomic<juce::Thread::ThreadID> editCreationThread { nullptr };
    std::function<MessageThreadFacts()> factsProvider;

    JUCE_DECLARE_NON_COPYABLE (AudioSession)
};

} // namespace sorvel
