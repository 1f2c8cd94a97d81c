#pragma once

#include <juce_dsp/juce_dsp.h>

namespace SorvelNodes
{

/**
    A one-channel delay of the reverb engines. A read at delay d returns the
    value written d samples before the current sample period; a write made
    earlier in the same period counts as 0 samples. read advances the read
    position (once per sample), tap does not. Delays are kept inside the
    line's capacity, so a long request never reads outside it.
*/
template <typename Interpolation = juce::dsp::DelayLineInterpolationTypes::Linear>
class ReverbDelayLine
{
public:
    explicit ReverbDelayLine (int capacity = 8) : line (capacity) {}

    /** Sets the capacity (samples) and clears. Allocates: preparation only. */
    void prepare (double sampleRate, int blockSize, int capacity)
    {
        line.setMaximumDelayInSamples (juce::jmax (4, capacity));
        prepare (sampleRate, blockSize);
    }

    /** Sets the capacity without preparing. Allocates: construction only. */
    void setCapacity (int capacity) { line.setMaximumDelayInSamples (juce::jmax (4, capacity)); }

    /** Prepares (clears) at the current capacity. */
    void prepare (double sampleRate, int blockSize)
    {
        line.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), 1 });
        line.reset();
    }

    void reset() noexcept                 { line.reset(); }
    int capacity() const noexcept         { return line.getMaximumDelayInSamples(); }
    void write (float x) noexcept         { line.pushSample (0, x); }
    float read (float delay) noexcept     { return line.popSample (0, limit (delay), true); }
    float tap (float delay) noexcept      { return line.popSample (0, limit (delay), false); }
    void advance() noexcept               { line.popSample (0, 0.0f, true); }

private:
    float limit (float delay) const noexcept
    {
        return juce::jlimit (0.0f, (float) line.getMaximumDelayInSamples(), delay);
    }

    juce::dsp::DelayLine<float, Interpolation> line;
};

} // namespace SorvelNodes
