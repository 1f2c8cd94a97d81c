#pragma once

namespace SorvelNodes
{

/**
    A stereo reverberator the algorithmic reverb node renders its wet signal
    through. The node owns its engines by value, prepares and resets them and
    calls every operation from the thread that processes its blocks (or while
    no block runs): an engine is not thread-safe by itself.

    Every setter moves a 20 ms linear ramp (a jump before the first prepare);
    process allocates nothing and takes no lock.
*/
class ReverbEngine
{
public:
    virtual ~ReverbEngine() = default;

    /** Sizes and clears every line for the rate. Message thread or between
        blocks; may allocate. */
    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;

    /** Processes a stereo block in place; the output replaces the input (fully
        wet). Processing thread; must not allocate, lock or do I/O. */
    virtual void process (float* left, float* right, int numSamples) = 0;

    /** Jumps every parameter ramp to its target, so the values set after a
        preparation hold from the first sample. Between blocks. */
    virtual void snapParameters() = 0;

    /** Clears every line and filter state; ramps keep their values. Between blocks. */
    virtual void reset() = 0;

    /** Reverberation time in seconds, 0.1 … 20. Between blocks. */
    virtual void setDecayTime (float seconds) = 0;

    /** High-frequency damping, 0 … 1. Between blocks. */
    virtual void setDamping (float amount) = 0;

    /** Input diffusion, 0 … 1. Between blocks. */
    virtual void setDiffusion (float amount) = 0;

    /** Stereo width, 0 … 1. Between blocks. */
    virtual void setWidth (float amount) = 0;

    /** Delay modulation amount, 0 … 1. Between blocks. */
    virtual void setModulation (float amount) = 0;

    /** Low-frequency decay-time multiplier, 0.25 … 2.5. Between blocks. */
    virtual void setBassDecay (float multiplier) = 0;
};

} // namespace SorvelNodes
