#pragma once

#include "DelayLineTypes.h"
#include "ReverbDelayLine.h"

namespace SorvelNodes
{

/**
    The plate tank's input all-pass, whose length moves with an LFO: the line
    is read at max(1, B + offset) with all-pass (Thiran) interpolation, which
    keeps the moving read free of the low-pass dulling a linear read adds.
*/
class ModulatedAllPass
{
public:
    explicit ModulatedAllPass (int capacity = 16384) : line (capacity) {}

    /** Capacity ceil(excursion) + 80 + B, cleared. */
    void prepare (double sampleRate, int blockSize, int baseLength, float excursion)
    {
        base = (float) juce::jmax (1, baseLength);
        line.prepare (sampleRate, blockSize, (int) std::ceil (excursion) + 80 + juce::jmax (1, baseLength));
    }

    void setCoefficient (float c) noexcept { coefficient = c; }
    int getBaseLength() const noexcept     { return (int) base; }
    void reset() noexcept                  { line.reset(); }

    /** The delay the line is read at for an LFO offset. */
    float delayFor (float offset) const noexcept { return juce::jmax (1.0f, base + offset); }

    float process (float x, float offset) noexcept
    {
        const float v = line.read (delayFor (offset));
        const float w = x + coefficient * v;
        line.write (w);
        return v - coefficient * w;
    }

private:
    ReverbDelayLine<ThiranInterpolation> line;
    float base = 1.0f;
    float coefficient = 0.5f;
};

} // namespace SorvelNodes
