#pragma once

namespace SorvelNodes
{

/** y = x − x1 + 0.995·y1: keeps DC from building up in a feedback loop. */
struct DCBlocker
{
    float x1 = 0.0f, y1 = 0.0f;

    float process (float x) noexcept
    {
        const float y = x - x1 + 0.995f * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = y1 = 0.0f; }
};

/**
    The first-order low shelf that sets a loop's decay: y = b0·x + b1·x1 + a1·y1.
    With b1 = a1 = 0 it is the plain loop gain b0.
*/
struct DecayShelf
{
    float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f;
    float x1 = 0.0f, y1 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    void setCoefficients (float newB0, float newB1, float newA1) noexcept { b0 = newB0; b1 = newB1; a1 = newA1; }
    void reset() noexcept { x1 = y1 = 0.0f; }
};

} // namespace SorvelNodes
