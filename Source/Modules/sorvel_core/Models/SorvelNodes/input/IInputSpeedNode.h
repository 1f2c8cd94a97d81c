#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace sorvel
{

/**
    The playback-speed face of the input node, which the audio session's
    speed bridge holds through a juce::WeakReference.
*/
class IInputSpeedNode
{
public:
    virtual ~IInputSpeedNode() { masterReference.clear(); }

    /** The current "playbackSpeed" value (0.25..4). Any thread. */
    virtual float getPlaybackSpeed() const = 0;

    /** Writes "playbackSpeed" and nothing else: no speed notification is
        scheduled by this entry. Message thread. */
    virtual void setPlaybackSpeed (float speed) = 0;

    /** Installs (or, with an empty function, removes) the callback that hears
        speed changes; it is called at once with the current speed and later
        only on the message thread. */
    virtual void setSpeedChangedCallback (std::function<void (double)> callback) = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (IInputSpeedNode)
};

} // namespace sorvel
