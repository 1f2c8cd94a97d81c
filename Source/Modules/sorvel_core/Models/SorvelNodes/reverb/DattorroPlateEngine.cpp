#include "DattorroPlateEngine.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
constexpr int plateDiffuserLengths[4] = { 142, 107, 379, 277 };
constexpr int plateOutputTaps[14] = { 266, 2974, 1913, 1996, 1990, 187, 1066,    // left output
                                      353, 3627, 1228, 2673, 2111, 335, 121 };   // right output

inline float plateFiniteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

DattorroPlateEngine::DattorroPlateEngine()
{
    for (auto* half : { &leftHalf, &rightHalf })
    {
        half->modulated.setCoefficient (0.5f);
        half->allPass.setCoefficient (0.5f);
    }
}

int DattorroPlateEngine::scaleLength (int n) const noexcept
{
    return (int) std::round ((float) n * scale);
}

void DattorroPlateEngine::prepare (double rate, int blockSize)
{
    sampleRate = rate;
    scale = (float) (rate / referenceRate);
    bandwidth = (float) juce::jlimit (0.9, 0.99999, 1.0 - std::exp (-226006.19 / rate));

    diffusers.prepare (rate, blockSize, { scaleLength (plateDiffuserLengths[0]), scaleLength (plateDiffuserLengths[1]),
                                          scaleLength (plateDiffuserLengths[2]), scaleLength (plateDiffuserLengths[3]) });

    excursion = 48.0f * scale;

    leftHalf.prepare (rate, blockSize, scaleLength (672), scaleLength (4453), scaleLength (1800), scaleLength (3720), excursion);
    rightHalf.prepare (rate, blockSize, scaleLength (908), scaleLength (4217), scaleLength (2656), scaleLength (3163), excursion);

    tankLengths = { leftHalf.modulated.getBaseLength(), (int) leftHalf.delay1Length, leftHalf.allPass.getLength(), (int) leftHalf.delay2Length,
                    rightHalf.modulated.getBaseLength(), (int) rightHalf.delay1Length, rightHalf.allPass.getLength(), (int) rightHalf.delay2Length };
    loopLength = (float) (tankLengths[0] + tankLengths[1] + tankLengths[2] + tankLengths[3]);

    for (size_t i = 0; i < outputTaps.size(); ++i)
        outputTaps[i] = std::round ((float) plateOutputTaps[i] * scale);

    increment = (float) (juce::MathConstants<double>::twoPi / rate);

    inputOffsetDelay = std::round (3.0f * scale);
    inputOffset.prepare (rate, blockSize, juce::jmax (64, (int) inputOffsetDelay + 4));

    for (auto* r : { &decayGainRamp, &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp })
        r->prepare (rate);
}

void DattorroPlateEngine::snapParameters()
{
    for (auto* r : { &decayGainRamp, &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp, &leftHalf.damping, &rightHalf.damping })
        r->snap();
}

void DattorroPlateEngine::reset()
{
    bandwidthState = 0.0f;
    diffusers.reset();
    leftHalf.reset();
    rightHalf.reset();
    inputOffset.reset();
    feedLeft = feedRight = 0.0f;
    phase = 0.0f;
}

float DattorroPlateEngine::decayTimeToGain (float seconds) const noexcept
{
    if (seconds <= 0.0f || sampleRate <= 0.0 || loopLength <= 0.0f)
        return 0.5f;

    // Two gain stages per half: each takes half of the 60 dB per loop.
    return (float) juce::jlimit (0.0, 0.98, std::pow (10.0, -1.5 * (double) loopLength / (sampleRate * seconds)));
}

void DattorroPlateEngine::setDecayTime (float seconds)
{
    const float g = decayTimeToGain (juce::jlimit (0.1f, 20.0f, seconds));
    decayGainTarget = g;
    decayGainRamp.setTarget (g);

    const float decayDiffusion2 = juce::jlimit (0.25f, 0.5f, g + 0.15f);
    leftHalf.allPass.setCoefficient (decayDiffusion2);
    rightHalf.allPass.setCoefficient (decayDiffusion2);
}

void DattorroPlateEngine::setDamping (float amount)
{
    const float d = 1.0f - 0.85f * juce::jlimit (0.0f, 1.0f, amount);
    leftHalf.damping.setTarget (d);
    rightHalf.damping.setTarget (d);
}

void DattorroPlateEngine::setDiffusion (float amount)  { diffusionRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void DattorroPlateEngine::setWidth (float amount)      { widthRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void DattorroPlateEngine::setModulation (float amount) { modulationRamp.setTarget (juce::jlimit (0.0f, 1.0f, amount)); }
void DattorroPlateEngine::setBassDecay (float m)       { bassRamp.setTarget (juce::jlimit (0.25f, 2.5f, m)); }

void DattorroPlateEngine::updateBassShelf (float B, float g0) noexcept
{
    const float g = juce::jmin (g0, 0.999f);

    if (std::abs (B - 1.0f) < 0.001f || g0 < 0.001f || g < 0.01f)
    {
        leftHalf.shelf.setCoefficients (1.0f, 0.0f, 0.0f);
        rightHalf.shelf.setCoefficients (1.0f, 0.0f, 0.0f);
        return;
    }

    // The gain applies twice per half and the shelf once, so the shelf makes
    // up two stages: g² × r = (g²)^(1/B) at low frequencies.
    const float r = juce::jlimit (0.05f, 4.0f, std::pow (g, 2.0f * (1.0f / juce::jmax (B, 0.01f) - 1.0f)));
    const float e = (float) std::exp (-1570.7964 / sampleRate);
    leftHalf.shelf.setCoefficients ((r - 1.0f) * (1.0f - e) + 1.0f, -e, e);
    rightHalf.shelf.setCoefficients ((r - 1.0f) * (1.0f - e) + 1.0f, -e, e);
}

float DattorroPlateEngine::currentModulatedDelay (bool isLeft, float M) const noexcept
{
    const float depth = M * excursion;
    return isLeft ? leftHalf.modulated.delayFor (std::sin (phase) * depth) : rightHalf.modulated.delayFor (std::cos (phase) * depth);
}

void DattorroPlateEngine::process (float* left, float* right, int n)
{
    if (n <= 0)
        return;

    const juce::ScopedNoDenormals noDenormals;

    const float W = widthRamp.advance (n);
    const float M = modulationRamp.advance (n);
    const float D = diffusionRamp.advance (n);
    const float B = bassRamp.advance (n);
    updateBassShelf (B, decayGainRamp.current());

    diffusers.setDiffusion (D);

    const float depth = M * excursion;
    const auto& tp = outputTaps;

    for (int t = 0; t < n; ++t)
    {
        const float g = decayGainRamp.next();
        const float x = plateFiniteOrZero ((left[t] + right[t]) * 0.5f);

        bandwidthState = (1.0f - bandwidth) * bandwidthState + bandwidth * x;

        const float u = diffusers.process (bandwidthState);

        const float oL = std::sin (phase) * depth;
        const float oR = std::cos (phase) * depth;

        leftHalf.feed (g * feedLeft + u, oL);

        auto& L = leftHalf;
        auto& R = rightHalf;
        float yL = R.delay1.tap (tp[0]) + R.delay1.tap (tp[1]) - R.allPass.tap (tp[2]) + R.delay2.tap (tp[3])
                   - L.delay1.tap (tp[4]) - L.allPass.tap (tp[5]) + L.delay2.tap (tp[6]);
        float yR = L.delay1.tap (tp[7]) + L.delay1.tap (tp[8]) - L.allPass.tap (tp[9]) + L.delay2.tap (tp[10])
                   - R.delay1.tap (tp[11]) - R.allPass.tap (tp[12]) + R.delay2.tap (tp[13]);

        feedRight = leftHalf.finish (g);

        inputOffset.write (u);
        rightHalf.feed (g * feedRight + inputOffset.read (inputOffsetDelay), oR);
        feedLeft = rightHalf.finish (g);

        yL *= 0.375f;
        yR *= 0.375f;
        const float mid = (yL + yR) * 0.5f;
        left[t] = plateFiniteOrZero (mid + (yL - mid) * W);
        right[t] = plateFiniteOrZero (mid + (yR - mid) * W);

        phase += increment;
        if (phase > juce::MathConstants<float>::twoPi)
            phase -= juce::MathConstants<float>::twoPi;
    }
}

} // namespace SorvelNodes
