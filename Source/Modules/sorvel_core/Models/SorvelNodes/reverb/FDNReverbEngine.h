#pragma once

#include "DelayLineTypes.h"
#include "FDNPreset.h"
#include "FixedAllPass.h"
#include "ReverbEngine.h"
#include "ReverbLoopFilters.h"
#include "InputDiffuser.h"

#include <array>

namespace SorvelNodes
{

/**
    Hall, Room and Chamber: four input diffusers, up to twelve filtered early
    reflections and an eight-line feedback delay network with a Householder
    matrix. Each line has a modulated length (third-order Lagrange reads), a
    low shelf that sets its decay (bass decay), a damping low-pass and an
    output all-pass before it feeds back through a DC blocker.

    The loop gains come from the decay time, so an impulse decays by 60 dB in
    that time at mid frequencies. Coefficients needing pow and exp are worked
    out once per block; the sample loop calls nothing virtual.
*/
class FDNReverbEngine : public ReverbEngine
{
public:
    static constexpr int numLines = 8;
    static constexpr int maxTaps = 12;
    static constexpr int lineCapacity = 65536;

    FDNReverbEngine();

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

    /** 0 Hall, 1 Room, 2 Chamber (clamped). A new index changes the lengths
        at once without clearing the lines: the old tail runs on through them. */
    void setAlgorithm (int index);
    int getAlgorithm() const noexcept { return presetIndex; }

    void applyPreset (const FDNPreset& preset);

    /** Recomputes every line's shelf and damping from decay time, damping and bass decay. */
    void updateLineFilters (float decayTime, float damping, float bassDecay) noexcept;

    // Inspection (tests).
    float getLineLength (int i) const noexcept       { return lineLengths[(size_t) i]; }
    const DecayShelf& getLineShelf (int i) const     { return shelves[(size_t) i]; }
    float getDampingCoefficient (int i) const        { return dampingCoefficient[(size_t) i]; }
    int getAllPassLength (int i) const               { return outputAllPasses[(size_t) i].getLength(); }
    float getModulationDepthSamples() const noexcept { return modulationDepth; }
    float getDecayTime() const noexcept              { return decayRamp.target(); }
    float getBassDecay() const noexcept              { return bassRamp.target(); }
    double getSampleRate() const noexcept            { return sampleRate; }

    /** The delay line i is read at for the current LFO phases and modulation. */
    float currentLineDelay (int i, float mod) const noexcept;

private:
    struct EarlyTap
    {
        float delay = 0.0f, left = 0.0f, right = 0.0f, stateLeft = 0.0f, stateRight = 0.0f, normalisedDelay = 0.0f;
    };

    InputDiffuser diffusers { 1024 };
    ReverbDelayLine<> earlyLine { lineCapacity };
    std::array<EarlyTap, maxTaps> taps;
    int tapCount = 0;

    std::array<ReverbDelayLine<LagrangeInterpolation>, numLines> lines;
    std::array<float, numLines> lineLengths {};
    std::array<DecayShelf, numLines> shelves;
    std::array<float, numLines> dampingState {};
    std::array<float, numLines> dampingCoefficient {};
    std::array<DCBlocker, numLines> dcBlockers;
    std::array<FixedAllPass, numLines> outputAllPasses;

    float phase1 = 0.0f, increment1 = 0.0f, phase2 = 1.0471976f, increment2 = 0.0f, modulationDepth = 0.0f;

    ReverbRamp decayRamp { 2.0f }, dampingRamp { 0.5f }, diffusionRamp { 0.7f }, widthRamp { 0.8f },
               modulationRamp { 0.3f }, bassRamp { 1.0f };

    double sampleRate = 44100.0;
    int presetIndex = 0;
    float lengthScale = 1.0f;
    float dampingLow = 3000.0f, dampingHigh = 8000.0f, crossover = 200.0f;
};

} // namespace SorvelNodes
