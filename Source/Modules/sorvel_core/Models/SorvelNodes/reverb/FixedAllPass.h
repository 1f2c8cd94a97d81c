#pragma once

#include "ReverbDelayLine.h"

namespace SorvelNodes
{

/**
    A Schroeder all-pass with a fixed coefficient c and length L:
    v = line[L]; w = x + c·v; write w; out = v − c·w. The FDN's output
    all-passes and the plate's tank all-passes; tap reads the line itself,
    which the plate's output taps need.
*/
class FixedAllPass
{
public:
    explicit FixedAllPass (int capacity = 8192) : line (capacity) {}

    /** Clears the line at its construction capacity (grown when L needs more)
        and reads it at L. */
    void prepare (double sampleRate, int blockSize, int length)
    {
        length = juce::jmax (1, length);
        if (length + 4 > line.capacity())
            line.prepare (sampleRate, blockSize, length + 4);
        else
            line.prepare (sampleRate, blockSize);
        delay = (float) length;
    }

    /** A new length within the capacity, without clearing the line. */
    void setLength (int length) noexcept { delay = (float) juce::jlimit (1, juce::jmax (1, line.capacity() - 4), length); }

    void setCoefficient (float c) noexcept { coefficient = c; }
    float getCoefficient() const noexcept  { return coefficient; }
    int getLength() const noexcept         { return (int) delay; }
    void reset() noexcept                  { line.reset(); }
    float tap (float d) noexcept           { return line.tap (d); }

    float process (float x) noexcept
    {
        const float v = line.read (delay);
        const float w = x + coefficient * v;
        line.write (w);
        return v - coefficient * w;
    }

private:
    ReverbDelayLine<> line;
    float coefficient = 0.5f;
    float delay = 1.0f;
};

} // namespace SorvelNodes
