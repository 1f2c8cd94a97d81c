#pragma once

namespace sorvel
{

/** What the node-player slot asks of its graph. */
class INodePlayerSwapHost
{
public:
    virtual ~INodePlayerSwapHost() = default;

    /** Marks playback not ready until the next player is installed. */
    virtual void clearPlaybackReady() = 0;

    /** True while block processing runs on the audio thread. Lock-free. */
    virtual bool isAudioCallbackActive() const = 0;
};

} // namespace sorvel
