#pragma once

#include "SmoothedAllPass.h"

#include <array>

namespace SorvelNodes
{

/**
    The four input all-passes both reverb engines start with. Diffusion D
    moves their coefficients between 0.3 and 0.75 (first two) or 0.625 (last
    two) as 0.3 + (b − 0.3)·D², each along its own 20 ms ramp.
*/
class InputDiffuser
{
public:
    explicit InputDiffuser (int capacity) : stages { SmoothedAllPass (capacity), SmoothedAllPass (capacity), SmoothedAllPass (capacity), SmoothedAllPass (capacity) } {}

    /** Lengths at the rate (already scaled). */
    void prepare (double sampleRate, int blockSize, const std::array<int, 4>& lengths)
    {
        for (size_t k = 0; k < stages.size(); ++k)
            stages[k].prepare (sampleRate, blockSize, lengths[k]);
    }

    void setDiffusion (float D) noexcept
    {
        for (size_t k = 0; k < stages.size(); ++k)
        {
            const float b = k < 2 ? 0.75f : 0.625f;
            stages[k].setCoefficientTarget (0.3f + (b - 0.3f) * D * D);
        }
    }

    float process (float x) noexcept
    {
        for (auto& s : stages)
            x = s.process (x);
        return x;
    }

    void reset() noexcept
    {
        for (auto& s : stages)
            s.reset();
    }

private:
    std::array<SmoothedAllPass, 4> stages;
};

} // namespace SorvelNodes
