#include "AudioSession.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>

#include <audio_engine/engine/Engine.h>
#include <audio_engine/engine/EditPlaybackContext.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>

#include <thread>

namespace sorvel
{

//==============================================================================
MessageThreadFacts MessageThreadFacts::current()
{
    MessageThreadFacts f;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    f.messageManagerExists = mm != nullptr;
    f.callerIsMessageThread = mm != nullptr && (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager());
    f.headlessThreadRunning = threading::HeadlessMessageThread::isRunning();
    f.callerIsHeadlessThread = threading::HeadlessMessageThread::isCurrentThreadMessageThread();
    f.uiTestMode = isUiTestModeEnabled();
    return f;
}

bool MessageThreadFacts::needsHandOver() const noexcept
{
    if (! messageManagerExists && ! headlessThreadRunning)
        return false;

    return ! callerIsMessageThread && ! (callerIsHeadlessThread && ! uiTestMode);
}

//==============================================================================
/** The session's transport as the graph drives it; does nothing without one. */
class AudioSession::TransportAdapter : public ITransport
{
public:
    void point (audioengine::TransportControl* t) noexcept { transport.store (t); }

    void play() override                        { if (auto* t = transport.load()) t->play (false); }
    void stop() override                        { if (auto* t = transport.load()) t->stop (false, false, true); }
    bool isPlaying() const override             { auto* t = transport.load(); return t != nullptr && t->isPlaying(); }
    void seekToSeconds (double seconds) override { if (auto* t = transport.load()) t->setPosition (seconds); }
    void playForce() override                   { if (auto* t = transport.load()) t->play (true); }

private:
    std::atomic<audioengine::TransportControl*> transport { nullptr };
};

namespace
{
std::mutex& quarantineMutex()
{
    static std::mutex m;
    return m;
}

/** Edits that could not be destroyed safely; never deleted. */
std::vector<audioengine::Edit*>& quarantinedEdits()
{
    static auto* edits = new std::vector<audioengine::Edit*>();
    return *edits;
}

bool isUnitTestHarnessTeardown()
{
    return isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS") && ! isEnvFlagEnabled ("SORVEL_GUI_ONLY");
}
} // namespace

//==============================================================================
AudioSession::AudioSession (audioengine::Engine& e, AudioEngineDeviceAdapter& adapter, bool offline, bool deferEditCreation)
    : transportAdapter (std::make_unique<TransportAdapter>()),
      engine (e), deviceAdapter (adapter), offlineRenderingMode (offline)
{
    if (! deferEditCreation && ! hasEdit())
        ensureEditExists (false);
}

AudioSession::~AudioSession()
{
    shuttingDown = true;

    std::unique_ptr<audioengine::Edit> remaining;
    {
        const std::lock_guard<std::mutex> lock (editMutex);
        remaining = std::move (edit);
    }

    transportAdapter->point (nullptr);

    if (remaining != nullptr)
    {
        remaining->getTransport().removeListener (this);
        if (registeredAsChangeListener)
            remaining->getTransport().removeChangeListener (this);

        releaseEditPlayback (*remaining);
        deleteEdit (std::move (remaining));
    }
}

MessageThreadFacts AudioSession::facts() const
{
    return factsProvider ? factsProvider() : MessageThreadFacts::current();
}

void AudioSession::setMessageThreadFactsForTesting (std::function<MessageThreadFacts()> provider)
{
    factsProvider = std::move (provider);
}

//==============================================================================
bool AudioSession::hasEdit() const
{
    const std::lock_guard<std::mutex> lock (editMutex);
    return edit != nullptr;
}

bool AudioSession::ensureEditExists (bool force)
{
    if (hasEdit())
        return true;

    if (! force)
    {
        // A headless preview session plays nothing, so it needs no Edit; an
        // offline session of the headless test pass gets one only when asked.
        if (isHeadlessRunEnvironment() && ! offlineRenderingMode)
            return true;

        if (offlineRenderingMode && isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS")
            && ! isEnvFlagEnabled ("SORVEL_GUI_ONLY") && ! isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS"))
            return true;
    }

    if (facts().needsHandOver())
        return MessageThreadInvoker::invokeBlocking ([this] { return createEditNow(); }, editCreationTimeoutMs,
                                                     "AudioSession::ensureEditExists");

    return createEditNow();
}

bool AudioSession::createEditNow()
{
    // A hand-over that timed out may still get here after a direct attempt.
    if (hasEdit())
        return true;

    auto newEdit = audioengine::createEmptyEdit (engine, juce::File());
    if (newEdit == nullptr)
    {
        const std::lock_guard<std::mutex> lock (lastErrorMutex);
        lastError = "Edit creation failed";
        return false;
    }

    auto& tempo = newEdit->getTempoSequence();
    if (tempo.getNumTempos() == 0)
        tempo.insertTempo (0.0, 120.0, 1.0f);

    auto& transport = newEdit->getTransport();

    if (! offlineRenderingMode)
    {
        transport.ensureContextAllocated (false);

        if (auto* out = engine.getDeviceManager().getDefaultWaveOutDevice(); out != nullptr && out->isEnabled())
            newEdit->ensureMasterTrack();
    }

    if (newEdit->getLength() <= 0.0)
        transport.setPosition (0.0);

    transport.addListener (this);
    if (! isHeadlessRunEnvironment() && ! offlineRenderingMode)
    {
        transport.addChangeListener (this);
        registeredAsChangeListener = true;
    }

    cachedPlaying = transport.isPlaying();
    newEdit->ensureNumberOfAudioTracks (1);

    editCreationThread = juce::Thread::getCurrentThreadId();
    const std::lock_guard<std::mutex> lock (editMutex);
    edit = std::move (newEdit);
    return true;
}

audioengine::Edit* AudioSession::getCurrentEdit()
{
    if (! hasEdit() && ! shuttingDown)
    {
        const std::lock_guard<std::recursive_mutex> creation (editCreationLock);
        if (! hasEdit() && ! shuttingDown)
            ensureEditExists (false);
    }

    const std::lock_guard<std::mutex> lock (editMutex);
    return shuttingDown ? nullptr : edit.get();
}

audioengine::TransportControl* AudioSession::getTransportControl() const
{
    const std::lock_guard<std::mutex> lock (editMutex);
    return edit != nullptr ? &edit->getTransport() : nullptr;
}

juce::String AudioSession::getLastError() const
{
    const std::lock_guard<std::mutex> lock (lastErrorMutex);
    return lastError;
}

//==============================================================================
bool AudioSession::isPlaybackContextReady() const
{
    if (offlineRenderingMode)
        return true;

    const std::lock_guard<std::mutex> lock (editMutex);
    return edit != nullptr && edit->getCurrentPlaybackContext() != nullptr;
}

bool AudioSession::hasNonZeroEditLength() const
{
    if (offlineRenderingMode)
        return true;

    const std::lock_guard<std::mutex> lock (editMutex);
    return edit != nullptr && edit->getLength() > 0.0;
}

void AudioSession::ensurePlaybackContext()
{
    if (auto* t = getTransportControl())
        t->ensureContextAllocated (false);
}

bool AudioSession::isTransportPlaying() const
{
    auto* t = getTransportControl();
    return t != nullptr && t->isPlaying();
}

bool AudioSession::isTransportStopping() const
{
    auto* t = getTransportControl();
    return t != nullptr && t->isStopping();
}

double AudioSession::getTransportPositionSeconds() const
{
    auto* t = getTransportControl();
    return t != nullptr ? t->getPosition() : 0.0;
}

ITransport* AudioSession::getTransportInterface()
{
    transportAdapter->point (getTransportControl());
    return transportAdapter.get();
}

void AudioSession::setCachedTransportPlaying (bool playing)
{
    if (! offlineRenderingMode)
        cachedPlaying = playing;
}

void AudioSession::restoreTransportAfterGraphSwap()
{
    // Offline sessions never play through a device: nothing was interrupted.
    // The preview transport's restore comes with the preview session.
}

bool AudioSession::setPlaybackSpeed (double)
{
    // Varispeed belongs to the preview session; offline sessions play at 1.0.
    return false;
}

int64_t AudioSession::addChangedCallback (std::function<void()> callback)
{
    const juce::ScopedLock lock (changedCallbacksLock);
    const auto id = nextCallbackId++;
    changedCallbacks.emplace_back (id, std::move (callback));
    return id;
}

void AudioSession::removeChangedCallback (int64_t id)
{
    const juce::ScopedLock lock (changedCallbacksLock);
    changedCallbacks.erase (std::remove_if (changedCallbacks.begin(), changedCallbacks.end(),
                                            [id] (const auto& entry) { return entry.first == id; }),
                            changedCallbacks.end());
}

//==============================================================================
void AudioSession::setTransportSuspended (bool suspended)
{
    offlineRenderingMode = suspended;

    if (! suspended)
        return;

    if (auto* t = getTransportControl())
    {
        t->stop (false, false, false);
        t->freePlaybackContext();
    }
}

void AudioSession::setSorvelNodeGraph (SorvelNodeGraph* graph)
{
    nodeGraph.store (graph);

    if (graph != nullptr)
        graph->connectToAudioSession (this);
}

bool AudioSession::clearSorvelNodeGraphIfCurrent (SorvelNodeGraph* graph)
{
    return nodeGraph.compare_exchange_strong (graph, nullptr);
}

//==============================================================================
void AudioSession::teardownForShutdown (bool quarantineOfflineEdit)
{
    if (teardownStarted.exchange (true))
        return;

    // The steps run once: a hand-over that gave up while its task was already
    // running must not be followed by a second run on this thread.
    auto stepsRan = std::make_shared<std::atomic<bool>> (false);
    auto steps = [this, stepsRan, quarantineOfflineEdit]
    {
        if (! stepsRan->exchange (true))
            runTeardownSteps (quarantineOfflineEdit);
        return true;
    };

    if (! facts().needsHandOver()
        || ! MessageThreadInvoker::invokeBlocking (steps, teardownTimeoutMs, "AudioSession::teardownForShutdown"))
        steps();
}

void AudioSession::runTeardownSteps (bool quarantineOfflineEdit)
{
    shuttingDown = true;

    std::unique_ptr<audioengine::Edit> old;
    {
        const std::lock_guard<std::mutex> lock (editMutex);
        old = std::move (edit);
    }

    transportAdapter->point (nullptr);
    nodeGraph.store (nullptr);

    if (old == nullptr)
        return;

    auto& transport = old->getTransport();
    transport.removeListener (this);
    if (registeredAsChangeListener)
    {
        transport.removeChangeListener (this);
        registeredAsChangeListener = false;
    }

    if (! offlineRenderingMode && ! isHeadlessRunEnvironment())
    {
        transport.stop (false, true, true);

        // A bounded wait for the device side to let go of the playing transport.
        for (int i = 0; i < 20 && transport.isPlaying(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    releaseEditPlayback (*old);

    const bool harness = isUnitTestHarnessTeardown();

    if (quarantineOfflineEdit && offlineRenderingMode)
        quarantine (std::move (old), harness ? "unit-test harness Edit teardown" : "offline render context");
    else if (harness)
        quarantine (std::move (old), "unit-test harness Edit teardown");
    else
        deleteEdit (std::move (old));
}

void AudioSession::releaseEditPlayback (audioengine::Edit& e)
{
    auto& transport = e.getTransport();
    transport.stop (false, true, false);
    transport.freePlaybackContext();
}

void AudioSession::quarantine (std::unique_ptr<audioengine::Edit> e, const juce::String& reason)
{
    releaseEditPlayback (*e);
    {
        const std::lock_guard<std::mutex> lock (quarantineMutex());
        quarantinedEdits().push_back (e.release());
    }
    juce::Logger::writeToLog ("AudioSession: quarantined offline Edit during shutdown (" + reason + ")");
}

void AudioSession::deleteEdit (std::unique_ptr<audioengine::Edit> e)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        e.reset();
        return;
    }

    const juce::MessageManagerLock lock (juce::Thread::getCurrentThread());
    if (lock.lockWasGained())
    {
        e.reset();
        return;
    }

    // Deleting it now would race the message thread: it is kept instead.
    jassertfalse;
    quarantine (std::move (e), "message thread unavailable");
}

int AudioSession::getNumQuarantinedEdits()
{
    const std::lock_guard<std::mutex> lock (quarantineMutex());
    return (int) quarantinedEdits().size();
}

//==============================================================================
void AudioSession::playbackContextChanged()
{
    if (isHeadlessRunEnvironment() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    std::vector<std::function<void()>> copy;
    {
        const juce::ScopedLock lock (changedCallbacksLock);
        for (auto& entry : changedCallbacks)
            copy.push_back (entry.second);
    }

    for (auto& fn : copy)
        if (fn)
            fn();
}

void AudioSession::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto* t = getTransportControl())
        cachedPlaying = t->isPlaying();
}

} // namespace sorvel
