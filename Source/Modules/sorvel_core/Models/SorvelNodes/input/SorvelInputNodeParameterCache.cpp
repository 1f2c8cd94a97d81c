// The input node's parameter cache and render flush, its playback speed with
// the speed-changed callback, the callback timer, and the topology
// notification of a channel-count change.

#include "SorvelInputNode.h"
#include <sorvel_core/utils/MessageThreadCheck.h>
#include "SorvelInputNodeListeners.h"

#include <sorvel_core/utils/MessageThreadInvoker.h>

#include <cmath>

namespace SorvelNodes
{

namespace
{
    float position01 (float v) noexcept
    {
        return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
    }

    /** Rounds halves to even, as the working type always has. */
    int roundType (float v) noexcept
    {
        return juce::jlimit (0, 3, (int) std::nearbyint (v));
    }
}

float SorvelInputNode::readNormalisedParameter (const std::atomic<float>* raw, const juce::NormalisableRange<float>& range, float fallback) noexcept
{
    if (raw == nullptr)
        return fallback;

    const float v = raw->load();

    if (! std::isfinite (v))
        return fallback;

    // Raw values are plain values: never read a small number as a position.
    if (! (range.start < range.end))
        return juce::jlimit (0.0f, 1.0f, v);

    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (juce::jlimit (range.start, range.end, v)));
}

void SorvelInputNode::refreshParameterCache()
{
    using P = Parameters;

    // A fade set off the message thread whose parameters are not written yet
    // would be read back as the old value below and lost: write it first.
    if (fadeParametersPending.load())
        drainPendingFadeParameters();

    for (int i = 0; i < P::count; ++i)
        rawParameters[(size_t) i] = getRawParameterValue (P::idOf (i));

    auto& state = getParameterState();
    const auto copyRange = [&state] (const char* id, juce::NormalisableRange<float>& out)
    {
        if (auto* p = state.getParameter (id))
            out = p->getNormalisableRange();
    };

    copyRange (P::playbackSpeedId, speedRange);
    copyRange (P::normalizationTypeId, typeRange);
    copyRange (P::normalizationTargetId, targetRange);
    copyRange (P::fadeInTimeId, fadeInTimeRange);
    copyRange (P::fadeInCurveId, fadeInCurveRange);
    copyRange (P::fadeOutTimeId, fadeOutTimeRange);
    copyRange (P::fadeOutCurveId, fadeOutCurveRange);

    const auto raw = [this] (int i) { return rawParameters[(size_t) i]; };
    auto& pos = cachedPositions;

    if (raw (P::speed) != nullptr)
        pos[P::speed].store (speedRange.convertTo0to1 (juce::jlimit (speedRange.start, speedRange.end, getParameterValue (P::playbackSpeedId))));

    if (raw (P::fadeInTime) != nullptr)
        pos[P::fadeInTime].store (readNormalisedParameter (raw (P::fadeInTime), fadeInTimeRange, pos[P::fadeInTime].load()));

    if (raw (P::fadeOutTime) != nullptr)
        pos[P::fadeOutTime].store (readNormalisedParameter (raw (P::fadeOutTime), fadeOutTimeRange, pos[P::fadeOutTime].load()));

    if (raw (P::fadeInCurve) != nullptr)
        pos[P::fadeInCurve].store (readNormalisedParameter (raw (P::fadeInCurve), fadeInCurveRange, pos[P::fadeInCurve].load()));

    if (raw (P::fadeOutCurve) != nullptr)
        pos[P::fadeOutCurve].store (readNormalisedParameter (raw (P::fadeOutCurve), fadeOutCurveRange, pos[P::fadeOutCurve].load()));

    if (raw (P::normType) != nullptr)
    {
        const float own = getParameterValue (P::normalizationTypeId);
        const int m = roundType (std::isfinite (own) ? own : 0.0f);
        pos[P::normType].store (typeRange.convertTo0to1 ((float) m));

        if (std::abs (own - (float) m) > 0.0001f)
            setParameterValue (P::normalizationTypeId, (float) m);
    }

    if (raw (P::normTarget) != nullptr)
    {
        const float own = getParameterValue (P::normalizationTargetId);
        const float h = juce::jlimit (targetRange.start, targetRange.end, std::isfinite (own) ? own : targetRange.start);
        pos[P::normTarget].store (targetRange.convertTo0to1 (h));

        if (std::abs (own - h) > 0.0001f)
            setParameterValue (P::normalizationTargetId, h);
    }

    if (raw (P::eqEnabled) != nullptr)
    {
        pos[P::eqEnabled].store (position01 (raw (P::eqEnabled)->load()));
        eqMatchingEnabled.store (pos[P::eqEnabled].load() > 0.5f);
    }

    if (raw (P::eqStrength) != nullptr)
        pos[P::eqStrength].store (position01 (raw (P::eqStrength)->load()));

    // Working values from the positions.
    const auto at = [&pos] (int i) { return position01 (pos[(size_t) i].load()); };
    normalizationType.store (roundType (typeRange.convertFrom0to1 (at (P::normType))));
    normalizationTarget.store (juce::jlimit (targetRange.start, targetRange.end, targetRange.convertFrom0to1 (at (P::normTarget))));
    fadeInMs.store (fadeInTimeRange.convertFrom0to1 (at (P::fadeInTime)));
    fadeOutMs.store (fadeOutTimeRange.convertFrom0to1 (at (P::fadeOutTime)));
    fadeInCurve.store ((int) (fadeInCurveRange.convertFrom0to1 (at (P::fadeInCurve)) + 0.5f));
    fadeOutCurve.store ((int) (fadeOutCurveRange.convertFrom0to1 (at (P::fadeOutCurve)) + 0.5f));
    currentSpeed.store (speedRange.convertFrom0to1 (at (P::speed)));
    eqMatchStrength.store (at (P::eqStrength));
    gainDirty.store (true);
    refreshFadeCurveTable (true);
    refreshFadeCurveTable (false);

    speedCallbackDelivered.store (false);
}

void SorvelInputNode::flushPendingParameterChangesForRender()
{
    if (sorvel::isFrameworkMessageThreadNow())
    {
        drainPendingFadeParameters();
    }
    else
    {
        juce::WeakReference<SorvelInputNode> weak (this);
        const bool drained = sorvel::MessageThreadInvoker::invokeBlocking ([weak]
        {
            if (auto* node = weak.get())
                node->drainPendingFadeParameters();
        }, 5000);

        if (! drained)
            drainPendingFadeParameters();
    }

    SorvelAudioNode::flushPendingParameterChangesForRender();
    refreshParameterCache();
}

void SorvelInputNode::drainPendingFadeParameters()
{
    fadeParametersPending.store (false);
    const bool previous = listenerSuppression.exchange (true);
    setParameterValue (Parameters::fadeInTimeId, (float) fadeInMs.load());
    setParameterValue (Parameters::fadeInCurveId, (float) fadeInCurve.load());
    setParameterValue (Parameters::fadeOutTimeId, (float) fadeOutMs.load());
    setParameterValue (Parameters::fadeOutCurveId, (float) fadeOutCurve.load());
    listenerSuppression.store (previous);
}

//==============================================================================
void SorvelInputNode::setPlaybackSpeed (double speed)
{
    if (! std::isfinite (speed))
        return;

    const double v = juce::jlimit ((double) Parameters::minSpeed, (double) Parameters::maxSpeed, speed);

    {
        const std::lock_guard<std::mutex> lock (speedMutex);
        currentSpeed.store (v);
        setParameterValue (Parameters::playbackSpeedId, (float) v);
    }

    schedulePlaybackSpeedCallback (v, false);
}

void SorvelInputNode::setPlaybackSpeedFromPitchShift (float semitones)
{
    setPlaybackSpeed (std::pow (2.0, (double) semitones / 12.0));
}

float SorvelInputNode::getPitchShiftFromSpeed() const
{
    return (float) (12.0 * std::log2 (currentSpeed.load()));
}

float SorvelInputNode::getPlaybackSpeed() const
{
    return getParameterValue (Parameters::playbackSpeedId);
}

void SorvelInputNode::setPlaybackSpeed (float speed)
{
    setParameterValue (Parameters::playbackSpeedId, speed);
}

void SorvelInputNode::setSpeedChangedCallback (std::function<void (double)> callback)
{
    auto holder = callback != nullptr ? std::make_shared<std::function<void (double)>> (std::move (callback)) : nullptr;
    std::atomic_store (&speedChangedCallback, holder);

    if (holder != nullptr)
    {
        // Started from any thread: it delivers what the audio thread flags.
        if (callbackTimer != nullptr)
            callbackTimer->startTimer (5);

        const double speed = currentSpeed.load();
        lastNotifiedSpeed.store (speed);
        (*holder) (speed);
        speedCallbackDelivered.store (true);
    }
    else
    {
        if (sorvel::isFrameworkMessageThreadNow() && callbackTimer != nullptr)
            callbackTimer->stopTimer();

        speedNotificationPending.store (false);
        speedCallbackDelivered.store (false);
    }
}

void SorvelInputNode::schedulePlaybackSpeedCallback (double speed, bool fromAudioThread)
{
    lastNotifiedSpeed.store (speed);
    auto callback = std::atomic_load (&speedChangedCallback);

    if (callback == nullptr)
        return;

    if (! fromAudioThread && sorvel::isFrameworkMessageThreadNow())
    {
        (*callback) (speed);
        speedCallbackDelivered.store (true);
        speedNotificationPending.store (false);
        return;
    }

    speedNotificationPending.store (true);

    // The audio thread only raises the flag: posting a message allocates.
    // The callback timer, running while a callback is installed, delivers it.
    if (fromAudioThread)
        return;

    std::weak_ptr<std::function<void (double)>> weak (callback);
    juce::MessageManager::callAsync ([weak, speed]
    {
        if (auto cb = weak.lock())
            (*cb) (speed);
    });
}

void SorvelInputNode::onCallbackTimer()
{
    if (speedNotificationPending.exchange (false))
    {
        if (auto callback = std::atomic_load (&speedChangedCallback))
            (*callback) (lastNotifiedSpeed.load());

        speedCallbackDelivered.store (true);
    }

    std::vector<std::shared_ptr<GraphNode>> released;
    released.reserve (6);
    const bool callbackInstalled = std::atomic_load (&speedChangedCallback) != nullptr;

    {
        const juce::SpinLock::ScopedLockType lock (sourceLock);
        released.swap (retiredSources);

        // Kept running while a callback is installed: it is the only way the
        // audio thread's speed changes reach the message thread.
        if (! speedNotificationPending.load() && ! callbackInstalled && callbackTimer != nullptr)
            callbackTimer->stopTimer();
    }
}

//==============================================================================
void SorvelInputNode::scheduleTopologyNotification()
{
    const auto quiet = [] (sorvel::INodeGraphServices* services)
    {
        return services != nullptr && (services->isShuttingDown() || services->isEditlessSession());
    };

    if (quiet (graphServices))
        return;

    juce::WeakReference<SorvelInputNode> weak (this);
    sorvel::MessageThreadInvoker::invokeAsyncQueued ([weak, quiet]
    {
        auto* node = weak.get();

        if (node == nullptr || node->graphServices == nullptr || quiet (node->graphServices))
            return;

        node->graphServices->requestGraphRebuild ([weak] (bool) { juce::ignoreUnused (weak); });
    });
}

} // namespace SorvelNodes
