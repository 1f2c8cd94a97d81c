#pragma once

#include "InputDiffuser.h"
#include "PlateTankHalf.h"
#include "ReverbEngine.h"

#include <array>

namespace SorvelNodes
{

/**
    The "Plate" algorithm: a bandwidth low-pass, four input diffusers and a
    two-half tank (modulated all-pass, delay, damping, DC blocker, bass shelf,
    decay gain, all-pass, delay; each half feeding the other), read by seven
    signed taps per side. Lengths are given at 29761 Hz and scaled to the rate.

    Each half applies the decay gain twice (at its input and before its tank
    all-pass), so the gain per stage is 10^(−1.5 × loop / (rate × T)) for a
    loop of one half's four lengths: the tank then rings for the decay time
    set, not half of it.
*/
class DattorroPlateEngine : public ReverbEngine
{
public:
    static constexpr double referenceRate = 29761.0;

    DattorroPlateEngine();

    void prepare (double sampleRate, int maximumBlockSize) override;
    void process (float* left, float* right, int numSamples) override;
    void reset() override;
    void snapParameters() override;
    void setDecayTime (float seconds) override;
    void setDamping (float amount) override;
    void setDiffusion (float amount) override;
    void setWidth (float amount) override;
    void setModulation (float amount) override;
    void setBassDecay (float multiplier) override;

    /** The per-stage decay gain for T seconds (0.5 before the first prepare). */
    float decayTimeToGain (float seconds) const noexcept;

    /** Both halves' bass-shelf coefficients from bass decay and the current gain. */
    void updateBassShelf (float bassDecay, float gain) noexcept;

    /** (int) roundf(n × rate / 29761). */
    int scaleLength (int n) const noexcept;

    // Inspection (tests).
    float getLoopLength() const noexcept          { return loopLength; }
    float getDecayGainTarget() const noexcept     { return decayGainTarget; }
    float getDecayDiffusion2() const noexcept     { return leftHalf.allPass.getCoefficient(); }
    float getBandwidth() const noexcept           { return bandwidth; }
    float getDampingTarget() const noexcept       { return leftHalf.damping.target(); }
    const DecayShelf& getLeftShelf() const        { return leftHalf.shelf; }
    const std::array<int, 8>& getTankLengths() const noexcept { return tankLengths; }
    const std::array<float, 14>& getOutputTaps() const noexcept { return outputTaps; }
    float getExcursion() const noexcept           { return excursion; }
    /** The two modulated all-passes' current read delays at modulation M. */
    float currentModulatedDelay (bool isLeft, float M) const noexcept;

private:
    std::array<float, 14> outputTaps {};
    float bandwidth = 0.9995f, bandwidthState = 0.0f;
    InputDiffuser diffusers { 8192 };

    PlateTankHalf leftHalf, rightHalf;
    ReverbDelayLine<> inputOffset { 64 };
    float inputOffsetDelay = 3.0f;
    float feedRight = 0.0f, feedLeft = 0.0f;

    float phase = 0.0f, increment = 0.0f, excursion = 48.0f;

    ReverbRamp decayGainRamp { 0.7f }, widthRamp { 0.8f }, modulationRamp { 0.3f }, diffusionRamp { 0.7f },
               bassRamp { 1.0f };

    float decayGainTarget = 0.7f;
    double sampleRate = 44100.0;
    float scale = 1.0f;
    float loopLength = 0.0f;
    std::array<int, 8> tankLengths {};
};

} // namespace SorvelNodes
