#include "audio_engine/engine/TransportControl.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/EditPlaybackContext.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

TransportControl::TransportControl (Edit& e) : edit (e) {}

TransportControl::~TransportControl()
{
    freePlaybackContext();
}

void TransportControl::sendPlayStateChange()
{
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        sendSynchronousChangeMessage();
    else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        sendChangeMessage();
}

void TransportControl::play (bool)
{
    ensureContextAllocated (false);

    if (! playing.exchange (true))
        sendPlayStateChange();
}

void TransportControl::stop (bool, bool clearDevices, bool)
{
    stopping = true;
    const bool wasPlaying = playing.exchange (false);

    if (clearDevices)
        playbackState.pendingReset = true;

    // The position stays where playback reached; the next start continues from there.
    playbackState.pendingSeek = position.load();
    stopping = false;

    if (wasPlaying)
        sendPlayStateChange();
}

void TransportControl::setPosition (double seconds)
{
    if (! std::isfinite (seconds))
        return;

    seconds = juce::jmax (0.0, seconds);
    position = seconds;
    playbackState.pendingSeek = seconds;
}

void TransportControl::setLooping (bool shouldLoop)
{
    looping = shouldLoop;
}

void TransportControl::setLoopRange (TimeRange range)
{
    loopStart = juce::jmax (0.0, range.getStart());
    loopEnd = juce::jmax (loopStart.load(), range.getEnd());
}

TimeRange TransportControl::getLoopRange() const noexcept
{
    return { loopStart.load (std::memory_order_acquire), loopEnd.load (std::memory_order_acquire) };
}

void TransportControl::ensureContextAllocated (bool alwaysReallocate)
{
    if (playbackContext != nullptr && ! alwaysReallocate)
        return;

    if (playbackContext != nullptr)
    {
        edit.engine.getDeviceManager().removeContext (playbackContext.get());
        playbackContext.reset();
    }

    auto context = std::make_unique<EditPlaybackContext> (*this);
    context->createNode();
    playbackState.pendingSeek = position.load();
    playbackContext = std::move (context);
    edit.engine.getDeviceManager().addContext (playbackContext.get());
    listeners.call ([] (Listener& l) { l.playbackContextChanged(); });
}

void TransportControl::freePlaybackContext()
{
    if (playbackContext == nullptr)
        return;

    edit.engine.getDeviceManager().removeContext (playbackContext.get());
    playbackContext.reset();
    rebuildPending = false;
    listeners.call ([] (Listener& l) { l.playbackContextChanged(); });
}

void TransportControl::addListener (Listener* l)    { listeners.add (l); }
void TransportControl::removeListener (Listener* l) { listeners.remove (l); }

void TransportControl::editStructureChanged()
{
    if (playbackContext == nullptr)
        return;

    if (numInhibitors > 0)
    {
        rebuildPending = true;
        return;
    }

    playbackContext->createNode();
}

void TransportControl::rebuildIfNeeded()
{
    if (numInhibitors == 0 && rebuildPending)
    {
        rebuildPending = false;

        if (playbackContext != nullptr)
            playbackContext->createNode();
    }
}

TransportControl::ReallocationInhibitor::ReallocationInhibitor (TransportControl& t) : transport (t)
{
    ++transport.numInhibitors;
}

TransportControl::ReallocationInhibitor::~ReallocationInhibitor()
{
    --transport.numInhibitors;
    transport.rebuildIfNeeded();
}

} // namespace audioengine
