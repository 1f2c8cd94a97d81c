#pragma once

#include "StreamingRender.h"

namespace sorvel
{

/**
    The render of a normalised output (peak, RMS or LUFS). Pass 1 drives the
    block loop into a 32-bit float scratch WAV beside the destination (a
    RenderScratchFile, locked so the orphan sweeper leaves it alone) and
    measures it; pass 2 reads the scratch back, applies the gain towards
    targetLoudness and writes through the atomic writer. For RMS and LUFS
    pass 2 runs through a 5 ms look-ahead limiter and the true-peak safety
    clamp at -1.0 dBTP and meters what it writes (before dither).

    Nothing above the ceiling is committed: when the meter reads P above
    -1.0 dBTP, pass 2 runs once more from the scratch file with the gain
    lowered by (P + 1.0) + 0.1 dB, and a second reading above the ceiling
    fails the render; a reading above +1.0 dBTP fails at once (a wiring
    fault, not content). inputs.truePeakCheckHook, when set, replaces each
    reading. Any result but a commit leaves the destination as it was, and
    every way out removes the scratch file, its lock and the staging files.
*/
BlockRenderResult runNormalizedTwoPass (StreamingRenderPlan& plan);

/** The text of a second pass-2 reading above the ceiling. */
juce::String truePeakCeilingNotHeldText (double truePeakDb);

} // namespace sorvel
