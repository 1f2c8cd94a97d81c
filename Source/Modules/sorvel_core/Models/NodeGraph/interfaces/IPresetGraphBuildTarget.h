#pragma once

namespace sorvel
{

/** Whether the graph plays the processed result of a file instead of processing live. */
class IPresetPlaybackModeTarget
{
public:
    virtual ~IPresetPlaybackModeTarget() = default;

    /** The processed-playback bypass flag. Any thread. */
    virtual bool isProcessedPlaybackBypassed() const = 0;

    /** Switches processed-playback bypass; false when the switch was not made. Message thread. */
    virtual bool setProcessedPlaybackBypassed (bool bypassed) = 0;
};

/** The graph as the preset builders see it; adds nothing. */
class IPresetGraphBuildTarget : public IPresetPlaybackModeTarget
{
};

} // namespace sorvel
