#pragma once

#include "FixedAllPass.h"
#include "ModulatedAllPass.h"
#include "ReverbLoopFilters.h"
#include "ReverbRamp.h"

#include <cmath>

namespace SorvelNodes
{

/**
    One half of the plate's tank: modulated all-pass → delay 1 → damping
    low-pass → DC blocker → bass shelf → gain → all-pass → delay 2. feed runs
    the part up to delay 1 (the output taps read between the two calls);
    finish runs the rest and returns the value for the other half, limited to
    ±16 (a non-finite one clears the blocker and shelf and becomes 0).
*/
struct PlateTankHalf
{
    ModulatedAllPass modulated { 16384 };
    ReverbDelayLine<> delay1 { 32768 }, delay2 { 32768 };
    FixedAllPass allPass { 8192 };
    float delay1Length = 1.0f, delay2Length = 1.0f;
    ReverbRamp damping { 0.7f };
    float dampingState = 0.0f;
    DCBlocker blocker;
    DecayShelf shelf;

    /** Lengths already scaled to the rate; clears every line. */
    void prepare (double rate, int blockSize, int modulatedLength, int length1, int allPassLength, int length2, float excursion)
    {
        modulated.prepare (rate, blockSize, modulatedLength, excursion);
        modulated.setCoefficient (0.7f);
        delay1.prepare (rate, blockSize, length1 + 4);
        delay1Length = (float) length1;
        allPass.prepare (rate, blockSize, allPassLength);
        delay2.prepare (rate, blockSize, length2 + 4);
        delay2Length = (float) length2;
        damping.prepare (rate);
    }

    void reset() noexcept
    {
        modulated.reset();
        delay1.reset();
        delay2.reset();
        allPass.reset();
        dampingState = 0.0f;
        blocker.reset();
        shelf.reset();
    }

    void feed (float input, float offset) noexcept { delay1.write (modulated.process (input, offset)); }

    float finish (float gain) noexcept
    {
        const float v = delay1.read (delay1Length);
        const float d = damping.next();
        dampingState = (1.0f - d) * dampingState + d * v;
        const float y = shelf.process (blocker.process (dampingState));
        delay2.write (allPass.process (gain * y));

        float q = delay2.read (delay2Length);
        if (! std::isfinite (q))
        {
            blocker.reset();
            shelf.reset();
            q = 0.0f;
        }
        return juce::jlimit (-16.0f, 16.0f, q);
    }
};

} // namespace SorvelNodes
