#pragma once

namespace audioengine
{

/**
    Noise-shaped dither for one channel of integer output: triangular noise of
    one least significant bit from two successive values of the standard
    pseudo-random generator, with second-order error feedback. Samples that
    are (almost) silent are left as they are.

    Keep one per channel between blocks. Not thread-safe; std::rand is shared.
*/
class Ditherer
{
public:
    /** Sets the amplitude and offset for the given output bit depth. */
    void setBitDepth (int bitDepth) noexcept;

    /** Dithers numSamples samples in place. */
    void process (float* samples, int numSamples) noexcept;

    int random1 = 0, random2 = 0;
    float amp = 0.0f, offset = 0.0f;
    float e1 = 0.0f, e2 = 0.0f;
};

} // namespace audioengine
