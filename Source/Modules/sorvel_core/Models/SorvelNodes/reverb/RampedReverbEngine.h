#pragma once

#include "ReverbEngine.h"
#include "ReverbRamp.h"

namespace SorvelNodes
{

/**
    The part every algorithmic engine shares: width, modulation, diffusion
    and bass decay move the same 20 ms ramps with the same limits and
    starting values, whatever the engine does with them. An engine adds its
    own decay and damping, prepares and snaps these ramps beside its own and
    reads them once per block.
*/
class RampedReverbEngine : public ReverbEngine
{
public:
    void setDiffusion (float amount) final  { diffusionRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
    void setWidth (float amount) final      { widthRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
    void setModulation (float amount) final { modulationRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
    void setBassDecay (float multiplier) final { bassRamp.setTarget (juce::jlimit (0.25f, 2.5f, multiplier)); }

protected:
    /** Gives the shared ramps their length for the rate and snaps them; stores the rate. */
    void prepareSharedRamps (double rate)
    {
        sampleRate = rate;
        for (auto* r : { &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp })
            r->prepare (rate);
    }

    /** The shared ramps' values for one block. */
    struct SharedBlockValues
    {
        float width, modulation, diffusion, bassDecay;
    };

    /** Moves the shared ramps on by a block of n samples; their values at its end. */
    SharedBlockValues advanceSharedRamps (int n) noexcept
    {
        return { widthRamp.advance (n), modulationRamp.advance (n), diffusionRamp.advance (n), bassRamp.advance (n) };
    }

    /** Jumps the shared ramps to their targets. */
    void snapSharedRamps() noexcept
    {
        for (auto* r : { &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp })
            r->snap();
    }

    ReverbRamp widthRamp { 0.8f }, modulationRamp { 0.3f }, diffusionRamp { 0.7f }, bassRamp { 1.0f };
    double sampleRate = 44100.0;
};

} // namespace SorvelNodes
