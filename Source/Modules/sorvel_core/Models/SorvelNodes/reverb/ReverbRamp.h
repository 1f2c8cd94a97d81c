#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace SorvelNodes
{

/**
    The 20 ms linear parameter ramp every reverb engine uses. Before the first
    prepare its length is 0, so a new target takes effect at once; prepare
    gives it floor(rate × 0.02) steps and snaps it to its target.
*/
class ReverbRamp
{
public:
    explicit ReverbRamp (float initial = 0.0f) { ramp.setCurrentAndTargetValue (initial); }

    void prepare (double sampleRate)
    {
        ramp.reset ((int) std::floor (sampleRate * 0.02));
        snap();
    }

    void setTarget (float value) noexcept { ramp.setTargetValue (value); }
    void snap() noexcept                  { ramp.setCurrentAndTargetValue (ramp.getTargetValue()); }
    float next() noexcept                 { return ramp.getNextValue(); }
    float advance (int steps) noexcept    { return ramp.skip (steps); }
    float current() const noexcept        { return ramp.getCurrentValue(); }
    float target() const noexcept         { return ramp.getTargetValue(); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ramp;
};

} // namespace SorvelNodes
