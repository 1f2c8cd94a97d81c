#include "SorvelExternalPluginNode.h"

#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/RunMode.h>

namespace SorvelNodes
{

void SorvelExternalPluginNode::parameterValueChanged (int, float)
{
    // May run on the plug-in's audio thread: the notifier only reads the clock
    // and does atomics until a notice has to be scheduled.
    if (changeNotifier.noteChange() == ParameterChangeNotifier::Action::schedule)
        scheduleDirtyNotification();
}

void SorvelExternalPluginNode::scheduleDirtyNotification()
{
    using Dispatch = sorvel::threading::WeakRefDispatchHelper;
    bool scheduled = false;

    if (sorvel::isHeadlessRunEnvironment() && sorvel::threading::HeadlessMessageThread::getRunningInstance() != nullptr)
        scheduled = Dispatch::postWeakRefAsync (this, quiesceState, [] (SorvelExternalPluginNode& node) { node.handleAsyncUpdate(); });
    else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        triggerAsyncUpdate();
        scheduled = isUpdatePending();
    }
    else
        scheduled = Dispatch::postWeakRefAsync (this, quiesceState, [] (SorvelExternalPluginNode& node) { node.handleAsyncUpdate(); });

    if (! scheduled)
        changeNotifier.scheduleFailed();
}

void SorvelExternalPluginNode::handleAsyncUpdate()
{
    changeNotifier.markDelivered();

    if (! removalRequested.load() && graphServices != nullptr)
        graphServices->notifyNodeStateChanged();

    // Watch the quiet window for changes held back inside it. The framework's
    // timers may be started from any thread; they fire on its message thread.
    if (! removalRequested.load() && juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isTimerRunning())
        startTimer ((int) ParameterChangeNotifier::quietWindowMs);
}

void SorvelExternalPluginNode::runTrailingNotificationCheck()
{
    if (removalRequested.load())
        return;

    // The trailing notice takes the same road as any other.
    if (changeNotifier.takeTrailingDue())
        scheduleDirtyNotification();
}

void SorvelExternalPluginNode::timerCallback()
{
    // Counted like a posted step, so a destructor on another thread waits for it.
    quiesceState->inFlightDispatches.fetch_add (1);

    if (! quiesceState->isBeingDestroyed.load())
    {
        runTrailingNotificationCheck();

        // Stopped before the watch is given up: a delivery on another thread
        // that starts the watch again then finds the timer stopped and starts it.
        stopTimer();

        if (! changeNotifier.stopWatchingIfQuiet())
            startTimer ((int) ParameterChangeNotifier::quietWindowMs);
    }

    quiesceState->inFlightDispatches.fetch_sub (1);
    quiesceState->wakeAll();
}

void SorvelExternalPluginNode::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    using Dispatch = sorvel::threading::WeakRefDispatchHelper;

    if (details.parameterInfoChanged)
        Dispatch::postWeakRefAsync (this, quiesceState, [] (SorvelExternalPluginNode& node)
        {
            const juce::ScopedLock sl (node.nodeLock);
            node.detachListenersLocked();
            node.attachListenersLocked();
        });

    if (details.latencyChanged && processor != nullptr)
    {
        const int latency = processor->getLatencySamples();
        if (cachedLatencySamples.exchange (latency) != latency)
            Dispatch::postWeakRefAsync (this, quiesceState, [] (SorvelExternalPluginNode& node) { node.requestRebuildForLatency(); });
    }
}

void SorvelExternalPluginNode::requestRebuildForLatency()
{
    if (graphServices == nullptr || graphServices->isShuttingDown() || graphServices->isRebuildSuppressed())
        return;

    graphServices->requestGraphRebuild ({});
}

} // namespace SorvelNodes
