#include "RebuildGuard.h"

#include <algorithm>

RebuildGuardState::RebuildGuardState (sorvel::IGraphRebuildHost* h, const sorvel::IGraphClock& c)
    : host (h), clock (&c)
{
}

RebuildGuardState::~RebuildGuardState()
{
    if (debounceTimer != nullptr)
        debounceTimer->stopTimer();
}

void RebuildGuardState::reset()
{
    if (debounceTimer != nullptr)
        debounceTimer->stopTimer();

    debounceTimer.reset();

    {
        const juce::ScopedLock sl (rebuildGuardLock);
        holderName.clear();
    }

    holderPriority = 0;
    guardBusy.store (0);
    deferredRebuildPending = false;
    deferredReasonBits = 0;
    deferredRebuildExternal = false;
    deferCount.store (0);
    retryCount.store (0);
    lastRetryMs = 0;
    topologyRebuildPending = false;
    pendingRebuild = false;
    pendingReasonBits = 0;
    pendingOrigin = 1;
}

//==============================================================================
RebuildGuard::RebuildGuard (sorvel::IGraphRebuildHost* h, const juce::String& name, bool deferWhenBusy, int32_t prio)
    : host (h), operationName (name), deferIfBusy (deferWhenBusy), priority (prio)
{
    if (host == nullptr)
        return;

    state = host->getRebuildGuardState();

    if (state == nullptr || host->isShuttingDown())
    {
        state = nullptr;
        return;
    }

    uint8_t expected = 0;
    if (state->guardBusy.compare_exchange_strong (expected, 1))
    {
        acquired = true;
        {
            const juce::ScopedLock sl (state->rebuildGuardLock);
            state->holderName = operationName;
        }
        state->holderPriority = priority;
        state->retryCount.store (0);
        return;
    }

    if (priority > state->holderPriority)
    {
        deferred = true;
        host->requestForcedUnifiedRebuildAfterDelay (10);
        return;
    }

    if (! deferIfBusy)
        return;

    const auto now = state->clock->nowMs();

    if (host->isDeferredRebuildPending() || now - state->lastRetryMs <= 10)
    {
        deferred = true;
        return;
    }

    const int shift = std::min (state->retryCount.load(), 3);
    const int delay = std::min (50 << shift, maxBackoffMs);
    deferred = true;
    state->deferCount.fetch_add (1);
    state->retryCount.fetch_add (1);
    state->lastRetryMs = now;
    host->requestForcedUnifiedRebuildAfterDelay (delay);
}

RebuildGuard::~RebuildGuard()
{
    if (! acquired || host == nullptr || state == nullptr)
        return;

    {
        const juce::ScopedLock sl (state->rebuildGuardLock);
        state->holderName.clear();
    }
    state->holderPriority = 0;
    state->retryCount.store (0);
    state->guardBusy.exchange (0);
}

juce::String RebuildGuard::describeHolder() const
{
    auto* s = state != nullptr ? state : (host != nullptr ? host->getRebuildGuardState() : nullptr);

    if (host == nullptr || s == nullptr)
        return "no graph";

    const juce::ScopedLock sl (s->rebuildGuardLock);
    return s->holderName.isEmpty() ? juce::String ("none") : s->holderName;
}
