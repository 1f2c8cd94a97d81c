#pragma once

#include "ReverbEngine.h"
#include "ReverbRamp.h"

namespace SorvelNodes
{

/**
    The part every algorithmic engine shares: width, modulation, diffusion
    and bass decay move the same 20 ms ramps with the same limits and
    starting values, whatever the engine does with them, and every block
    enters the same way. An engine adds its own decay and damping, prepares
    and snaps these ramps beside its own and renders each block with their
    values for it.
*/
class RampedReverbEngine : public ReverbEngine
{
public:
    void setDiffusion (float amount) final  { diffusionRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
    void setWidth (float amount) final      { widthRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
    void setModulation (float amount) final { modulationRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
    void setBassDecay (float multiplier) final { bassRamp.setTarget (juce::jlimit (0.25f, 2.5f, multiplier)); }

    /** Skips an empty block; otherwise turns denormals off, moves the shared
        ramps on by the block and renders it. */
    void process (float* left, float* right, int numSamples) final
    {
        if (numSamples <= 0)
            return;

        const juce::ScopedNoDenormals noDenormals;
        renderBlock (left, right, numSamples, advanceSharedRamps (numSamples));
    }

protected:
    /** The shared ramps' values for one block. */
    struct SharedBlockValues
    {
        float width, modulation, diffusion, bassDecay;
    };

    /** Renders a non-empty stereo block in place (fully wet), given the shared
        ramps' values at its end. Called by process on the processing thread;
        must not allocate, lock or do I/O. */
    virtual void renderBlock (float* left, float* right, int numSamples, const SharedBlockValues& shared) noexcept = 0;

    /** Gives the shared ramps their length for the rate and snaps them; stores the rate. */
    void prepareSharedRamps (double rate)
    {
        sampleRate = rate;
        for (auto* r : { &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp })
            r->prepare (rate);
    }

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
