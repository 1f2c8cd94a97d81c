#include "FDNReverbEngine.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
constexpr float fdnTwoPi = juce::MathConstants<float>::twoPi;
constexpr int fdnDiffuserLengths[4] = { 113, 199, 389, 547 };

// sin and cos of i·π/4, so the eight LFO taps come from one sin/cos per LFO.
constexpr float fdnLineSin[8] = { 0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f };
constexpr float fdnLineCos[8] = { 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f };

inline float fdnFiniteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

FDNReverbEngine::FDNReverbEngine()
{
    for (auto& l : lines)
        l.setCapacity (lineCapacity);
}

void FDNReverbEngine::prepare (double rate, int blockSize)
{
    sampleRate = rate;
    lengthScale = (float) (rate / 44100.0);

    std::array<int, 4> diffuserLengths {};
    for (size_t k = 0; k < diffuserLengths.size(); ++k)
        diffuserLengths[k] = (int) std::round (lengthScale * (float) fdnDiffuserLengths[k]);
    diffusers.prepare (rate, blockSize, diffuserLengths);

    earlyLine.prepare (rate, blockSize);
    for (auto& l : lines)
        l.prepare (rate, blockSize);

    for (auto* r : { &decayRamp, &dampingRamp, &diffusionRamp, &widthRamp, &modulationRamp, &bassRamp })
        r->prepare (rate);

    for (auto& s : shelves)
        s.reset();
    dampingState.fill (0.0f);

    const auto& preset = FDNPreset::get (presetIndex);
    for (size_t i = 0; i < outputAllPasses.size(); ++i)
        outputAllPasses[i].prepare (rate, blockSize, (int) std::round ((float) preset.allPassLengths[i] * lengthScale));

    applyPreset (preset);
}

void FDNReverbEngine::applyPreset (const FDNPreset& preset)
{
    dampingLow = preset.dampingLow;
    dampingHigh = preset.dampingHigh;
    crossover = preset.crossover;

    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        lineLengths[i] = std::round ((float) preset.lineLengths[i] * lengthScale);
        outputAllPasses[i].setLength ((int) std::round ((float) preset.allPassLengths[i] * lengthScale));
        outputAllPasses[i].setCoefficient (i % 2 == 0 ? 0.6f : -0.6f);
    }

    tapCount = juce::jlimit (0, maxTaps, (int) preset.tapCount);
    float largest = 0.0f;
    for (int j = 0; j < tapCount; ++j)
    {
        auto& t = taps[(size_t) j];
        t.delay = (float) preset.taps[j].delay * lengthScale;
        t.left = preset.taps[j].left;
        t.right = preset.taps[j].right;
        t.stateLeft = t.stateRight = 0.0f;
        largest = juce::jmax (largest, t.delay);
    }
    for (int j = 0; j < tapCount; ++j)
        taps[(size_t) j].normalisedDelay = largest > 0.0f ? taps[(size_t) j].delay / largest : 0.0f;

    modulationDepth = preset.modulationDepth * lengthScale;
    increment1 = (float) (preset.modulationRate * juce::MathConstants<double>::twoPi / sampleRate);
    increment2 = (float) (preset.modulationRate * 1.618 * juce::MathConstants<double>::twoPi / sampleRate);
}

void FDNReverbEngine::setAlgorithm (int index)
{
    index = juce::jlimit (0, FDNPreset::count - 1, index);
    if (index == presetIndex)
        return;

    presetIndex = index;
    applyPreset (FDNPreset::get (index));
}

void FDNReverbEngine::snapParameters()
{
    for (auto* r : { &decayRamp, &dampingRamp, &diffusionRamp, &widthRamp, &modulationRamp, &bassRamp })
        r->snap();
}

void FDNReverbEngine::reset()
{
    diffusers.reset();
    earlyLine.reset();
    for (auto& l : lines)
        l.reset();
    for (auto& a : outputAllPasses)
        a.reset();
    for (auto& s : shelves)
        s.reset();
    for (auto& d : dcBlockers)
        d.reset();
    dampingState.fill (0.0f);
    for (auto& t : taps)
        t.stateLeft = t.stateRight = 0.0f;
    phase1 = 0.0f;
    phase2 = 1.0471976f;
}

void FDNReverbEngine::setDecayTime (float seconds) { decayRamp.setTarget (juce::jlimit (0.1f, 20.0f, seconds)); }
void FDNReverbEngine::setDamping (float amount)    { dampingRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void FDNReverbEngine::setDiffusion (float amount)  { diffusionRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void FDNReverbEngine::setWidth (float amount)      { widthRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void FDNReverbEngine::setModulation (float amount) { modulationRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void FDNReverbEngine::setBassDecay (float m)       { bassRamp.setTarget (juce::jlimit (0.25f, 2.5f, m)); }

void FDNReverbEngine::updateLineFilters (float T, float d, float B) noexcept
{
    const double e = std::exp (-juce::MathConstants<double>::twoPi * crossover / sampleRate);

    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        if (lineLengths[i] <= 0.0f || T <= 0.0f || sampleRate <= 0.0)
            continue;

        const double loop = (double) lineLengths[i] + outputAllPasses[i].getLength() + 80.0;
        const double gHigh = juce::jmin (std::pow (10.0, -3.0 * loop / (sampleRate * T)), 0.997);
        const double gLow = juce::jmin (std::pow (10.0, -3.0 * loop / (sampleRate * T * B)), 0.997);
        const double ratio = gHigh > 0.000001 ? gLow / gHigh : 1.0;

        if (std::abs (ratio - 1.0) < 0.01)
            shelves[i].setCoefficients ((float) gHigh, 0.0f, 0.0f);
        else
            shelves[i].setCoefficients ((float) ((gLow - gHigh) * (1.0 - e) + gHigh), (float) (-e * gHigh), (float) e);

        if (d > 0.001f)
        {
            const double fc = juce::jmax (200.0, dampingHigh - (dampingHigh - dampingLow) * (double) d * d);
            dampingCoefficient[i] = (float) std::exp (-juce::MathConstants<double>::twoPi * fc / sampleRate);
        }
        else
        {
            dampingCoefficient[i] = 0.0f;
        }
    }
}

float FDNReverbEngine::currentLineDelay (int i, float mod) const noexcept
{
    float delay = lineLengths[(size_t) i];
    if (mod > 0.0f)
        delay += (i % 2 == 0) ? std::sin ((float) i * 0.78539816f + phase1) * mod
                              : std::sin ((float) i * 0.78539816f + phase2) * mod * 0.5f;
    return delay;
}

void FDNReverbEngine::process (float* left, float* right, int n)
{
    if (n <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    const float W = widthRamp.advance (n);
    const float M = modulationRamp.advance (n);
    const float D = diffusionRamp.advance (n);

    diffusers.setDiffusion (D);

    const float T = decayRamp.advance (n);
    const float damping = dampingRamp.advance (n);
    const float B = bassRamp.advance (n);
    updateLineFilters (T, damping, B);

    const float mod = M * modulationDepth;
    const float c = damping * 0.6f;
    std::array<float, numLines> o {}, f {};

    for (int t = 0; t < n; ++t)
    {
        const float x = fdnFiniteOrZero ((left[t] + right[t]) * 0.5f);

        const float u = diffusers.process (x);

        earlyLine.write (u);
        float sL = 0.0f, sR = 0.0f;
        for (int j = 0; j < tapCount; ++j)
        {
            auto& tap = taps[(size_t) j];
            const float e = earlyLine.tap (tap.delay);
            const float h = c * tap.normalisedDelay;
            tap.stateLeft = e * tap.left * (1.0f - h) + h * tap.stateLeft;
            tap.stateRight = e * tap.right * (1.0f - h) + h * tap.stateRight;
            sL += tap.stateLeft;
            sR += tap.stateRight;
        }
        earlyLine.advance();

        const float em = (sL + sR) * 0.5f;
        const float es = (sL - sR) * 0.5f * W;

        float s1 = 0.0f, c1 = 1.0f, s2 = 0.0f, c2 = 1.0f;
        if (mod > 0.0f)
        {
            s1 = std::sin (phase1); c1 = std::cos (phase1);
            s2 = std::sin (phase2); c2 = std::cos (phase2);
        }

        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            float delay = lineLengths[i];
            if (mod > 0.0f)
                delay += (i % 2 == 0) ? (fdnLineSin[i] * c1 + fdnLineCos[i] * s1) * mod
                                      : (fdnLineSin[i] * c2 + fdnLineCos[i] * s2) * mod * 0.5f;
            o[i] = fdnFiniteOrZero (lines[i].read (delay));
        }

        const float even = 0.35355338f * (o[0] + o[2] + o[4] + o[6]);
        const float odd = 0.35355338f * (o[1] + o[3] + o[5] + o[7]);
        const float lm = (odd + even) * 0.5f;
        const float ls = (odd - even) * 0.5f * W;

        float sum = 0.0f;
        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            float y = shelves[i].process (o[i]);
            const float r = dampingCoefficient[i];
            if (r > 0.001f)
            {
                y = (1.0f - r) * y + r * dampingState[i];
                dampingState[i] = y;
            }
            f[i] = outputAllPasses[i].process (y);
            sum += f[i];
        }

        const float m = 0.25f * sum;
        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            float z = dcBlockers[i].process (f[i] - m);
            z = (i % 2 == 0) ? z + u : z - u;
            if (! std::isfinite (z))
            {
                shelves[i].reset();
                dampingState[i] = 0.0f;
                dcBlockers[i].reset();
                lines[i].write (0.0f);
            }
            else
            {
                lines[i].write (juce::jlimit (-16.0f, 16.0f, z));
            }
        }

        phase1 += increment1;
        if (phase1 > fdnTwoPi) phase1 -= fdnTwoPi;
        phase2 += increment2;
        if (phase2 > fdnTwoPi) phase2 -= fdnTwoPi;

        left[t] = fdnFiniteOrZero (0.35f * (em + es) + lm + ls);
        right[t] = fdnFiniteOrZero (0.35f * (em - es) + lm - ls);
    }
}

} // namespace SorvelNodes
