#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sorvel::dsp
{

/** Scans rendered blocks for NaN and infinite samples before they reach a
    file: either counts them (the render then fails) or replaces them with 0. */
struct NonFiniteGate
{
    enum class Policy : int { FailRender = 0, RepairToZero = 1 };

    struct Result
    {
        juce::int64 nonFiniteCount = 0;
        bool repaired = false;
    };

    /** Scans the first min(numSamples, length) samples of every channel;
        samples beyond are never read. Allocates nothing. */
    static Result process (juce::AudioBuffer<float>& buffer, int numSamples, Policy policy) noexcept;

    /** The render's failure text for count non-finite samples. */
    static juce::String failureText (juce::int64 count);
};

} // namespace sorvel::dsp
