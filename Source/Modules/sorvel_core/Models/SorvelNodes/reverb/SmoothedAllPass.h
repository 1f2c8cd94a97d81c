#pragma once

#include "ReverbDelayLine.h"
#include "ReverbRamp.h"

namespace SorvelNodes
{

/**
    A Schroeder all-pass whose coefficient moves along a 20 ms ramp, sample by
    sample: v = line[L]; w = x + g·v; write w; out = v − g·w. The input
    diffusers of both reverb engines.
*/
class SmoothedAllPass
{
public:
    explicit SmoothedAllPass (int capacity = 1024, float coefficient = 0.5f) : line (capacity), gain (coefficient) {}

    /** Line of L + 4 samples' capacity, cleared, read at L; ramp snapped. */
    void prepare (double sampleRate, int blockSize, int length)
    {
        delay = (float) juce::jmax (1, length);
        line.prepare (sampleRate, blockSize, juce::jmax (1, length) + 4);
        gain.prepare (sampleRate);
    }

    void setCoefficientTarget (float g) noexcept { gain.setTarget (g); }
    float getCoefficient() const noexcept        { return gain.current(); }
    int getLength() const noexcept               { return (int) delay; }
    void reset() noexcept                        { line.reset(); }

    float process (float x) noexcept
    {
        const float g = gain.next();
        const float v = line.read (delay);
        const float w = x + g * v;
        line.write (w);
        return v - g * w;
    }

private:
    ReverbDelayLine<> line;
    ReverbRamp gain;
    float delay = 1.0f;
};

} // namespace SorvelNodes
