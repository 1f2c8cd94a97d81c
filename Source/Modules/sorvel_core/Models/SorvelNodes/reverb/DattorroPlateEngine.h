#pragma once

#include "FixedAllPass.h"
#include "ModulatedAllPass.h"
#include "ReverbEngine.h"
#include "ReverbLoopFilters.h"
#include "SmoothedAllPass.h"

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
    float getDecayDiffusion2() const noexcept     { return leftAllPass.getCoefficient(); }
    float getBandwidth() const noexcept           { return bandwidth; }
    float getDampingTarget() const noexcept       { return dampingLeftRamp.target(); }
    const DecayShelf& getLeftShelf() const        { return leftShelf; }
    const std::array<int, 8>& getTankLengths() const noexcept { return tankLengths; }
    const std::array<float, 14>& getOutputTaps() const noexcept { return outputTaps; }
    float getExcursion() const noexcept           { return excursion; }
    /** The two modulated all-passes' current read delays at modulation M. */
    float currentModulatedDelay (bool leftHalf, float M) const noexcept;

private:
    std::array<float, 14> outputTaps {};
    float bandwidth = 0.9995f, bandwidthState = 0.0f;
    std::array<SmoothedAllPass, 4> diffusers { SmoothedAllPass (8192), SmoothedAllPass (8192), SmoothedAllPass (8192), SmoothedAllPass (8192) };

    ModulatedAllPass leftModulated { 16384 }, rightModulated { 16384 };
    ReverbDelayLine<> left1 { 32768 }, left2 { 32768 }, right1 { 32768 }, right2 { 32768 };
    FixedAllPass leftAllPass { 8192 }, rightAllPass { 8192 };
    float left1Length = 1.0f, left2Length = 1.0f, right1Length = 1.0f, right2Length = 1.0f;
    float dampingLeftState = 0.0f, dampingRightState = 0.0f;
    DCBlocker leftBlocker, rightBlocker;
    DecayShelf leftShelf, rightShelf;
    ReverbDelayLine<> inputOffset { 64 };
    float inputOffsetDelay = 3.0f;
    float feedRight = 0.0f, feedLeft = 0.0f;

    float phase = 0.0f, increment = 0.0f, excursion = 48.0f;

    ReverbRamp decayGainRamp { 0.7f }, widthRamp { 0.8f }, modulationRamp { 0.3f }, diffusionRamp { 0.7f },
               bassRamp { 1.0f }, dampingLeftRamp { 0.7f }, dampingRightRamp { 0.7f };

    float decayGainTarget = 0.7f;
    double sampleRate = 44100.0;
    float scale = 1.0f;
    float loopLength = 0.0f;
    std::array<int, 8> tankLengths {};
};

} // namespace SorvelNodes
