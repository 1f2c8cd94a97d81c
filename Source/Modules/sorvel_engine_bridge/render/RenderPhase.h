#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace sorvel
{

/** The stages of one render, in the order they are reported. The names are
    the ones telemetry records carry. */
enum class RenderPhase : int32_t
{
    Entry = 0,
    ParametersFlushed = 1,
    CapabilityPrepass = 2,
    LoudnessPrepass = 3,
    GraphPrepared = 4,
    GraphBuilt = 5,
    SafeNodePlayerPrepared = 6,
    OfflineFinalize = 7,
    OfflineFinalizeComplete = 8,
    LatencyCalculated = 9,
    RenderLoopStart = 10,
    RenderLoopComplete = 11,
    PostRenderComplete = 12,
    Exit = 13
};

/** "Entry" … "Exit"; "Unknown" for any other value. */
juce::String phaseToString (RenderPhase phase);

/** Observes the phases of renders (tests, diagnostics). Called on the render's thread. */
class IRenderLifecycleProbe
{
public:
    virtual ~IRenderLifecycleProbe() = default;

    /** A render entered the phase. */
    virtual void recordEvent (RenderPhase phase, const juce::Uuid& renderId) = 0;

    /** A render reported a state code (0: the loudness pre-pass was skipped). */
    virtual void recordState (int stateCode, const juce::Uuid& renderId) = 0;
};

} // namespace sorvel
