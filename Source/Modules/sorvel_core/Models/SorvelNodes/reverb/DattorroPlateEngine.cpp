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
    leftModulated.setCoefficient (0.5f);
    rightModulated.setCoefficient (0.5f);
    leftAllPass.setCoefficient (0.5f);
    rightAllPass.setCoefficient (0.5f);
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

    for (size_t k = 0; k < diffusers.size(); ++k)
        diffusers[k].prepare (rate, blockSize, scaleLength (plateDiffuserLengths[k]));

    excursion = 48.0f * scale;

    auto prepareDelay = [&] (ReverbDelayLine<>& line, float& length, int base)
    {
        const int L = scaleLength (base);
        line.prepare (rate, blockSize, L + 4);
        length = (float) L;
        return L;
    };

    leftModulated.prepare (rate, blockSize, scaleLength (672), excursion);
    leftModulated.setCoefficient (0.7f);
    prepareDelay (left1, left1Length, 4453);
    leftAllPass.prepare (rate, blockSize, scaleLength (1800));
    prepareDelay (left2, left2Length, 3720);

    rightModulated.prepare (rate, blockSize, scaleLength (908), excursion);
    rightModulated.setCoefficient (0.7f);
    prepareDelay (right1, right1Length, 4217);
    rightAllPass.prepare (rate, blockSize, scaleLength (2656));
    prepareDelay (right2, right2Length, 3163);

    tankLengths = { leftModulated.getBaseLength(), (int) left1Length, leftAllPass.getLength(), (int) left2Length,
                    rightModulated.getBaseLength(), (int) right1Length, rightAllPass.getLength(), (int) right2Length };
    loopLength = (float) (tankLengths[0] + tankLengths[1] + tankLengths[2] + tankLengths[3]);

    for (size_t i = 0; i < outputTaps.size(); ++i)
        outputTaps[i] = std::round ((float) plateOutputTaps[i] * scale);

    increment = (float) (juce::MathConstants<double>::twoPi / rate);

    inputOffsetDelay = std::round (3.0f * scale);
    inputOffset.prepare (rate, blockSize, juce::jmax (64, (int) inputOffsetDelay + 4));

    for (auto* r : { &decayGainRamp, &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp, &dampingLeftRamp, &dampingRightRamp })
        r->prepare (rate);
}

void DattorroPlateEngine::snapParameters()
{
    for (auto* r : { &decayGainRamp, &widthRamp, &modulationRamp, &diffusionRamp, &bassRamp, &dampingLeftRamp, &dampingRightRamp })
        r->snap();
}

void DattorroPlateEngine::reset()
{
    bandwidthState = 0.0f;
    for (auto& d : diffusers)
        d.reset();
    leftModulated.reset();
    rightModulated.reset();
    left1.reset();
    left2.reset();
    right1.reset();
    right2.reset();
    leftAllPass.reset();
    rightAllPass.reset();
    inputOffset.reset();
    dampingLeftState = dampingRightState = 0.0f;
    leftBlocker.reset();
    rightBlocker.reset();
    leftShelf.reset();
    rightShelf.reset();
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
    leftAllPass.setCoefficient (decayDiffusion2);
    rightAllPass.setCoefficient (decayDiffusion2);
}

void DattorroPlateEngine::setDamping (float amount)
{
    const float d = 1.0f - 0.85f * juce::jlimit (0.0f, 1.0f, amount);
    dampingLeftRamp.setTarget (d);
    dampingRightRamp.setTarget (d);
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
        leftShelf.setCoefficients (1.0f, 0.0f, 0.0f);
        rightShelf.setCoefficients (1.0f, 0.0f, 0.0f);
        return;
    }

    // The gain applies twice per half and the shelf once, so the shelf makes
    // up two stages: g² × r = (g²)^(1/B) at low frequencies.
    const float r = juce::jlimit (0.05f, 4.0f, std::pow (g, 2.0f * (1.0f / juce::jmax (B, 0.01f) - 1.0f)));
    const float e = (float) std::exp (-1570.7964 / sampleRate);
    leftShelf.setCoefficients ((r - 1.0f) * (1.0f - e) + 1.0f, -e, e);
    rightShelf.setCoefficients ((r - 1.0f) * (1.0f - e) + 1.0f, -e, e);
}

float DattorroPlateEngine::currentModulatedDelay (bool leftHalf, float M) const noexcept
{
    const float depth = M * excursion;
    return leftHalf ? leftModulated.delayFor (std::sin (phase) * depth) : rightModulated.delayFor (std::cos (phase) * depth);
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

    for (size_t k = 0; k < diffusers.size(); ++k)
    {
        const float b = k < 2 ? 0.75f : 0.625f;
        diffusers[k].setCoefficientTarget (0.3f + (b - 0.3f) * D * D);
    }

    const float depth = M * excursion;
    const auto& tp = outputTaps;

    for (int t = 0; t < n; ++t)
    {
        const float g = decayGainRamp.next();
        const float x = plateFiniteOrZero ((left[t] + right[t]) * 0.5f);

        bandwidthState = (1.0f - bandwidth) * bandwidthState + bandwidth * x;

        float u = bandwidthState;
        for (auto& d : diffusers)
            u = d.process (u);

        const float oL = std::sin (phase) * depth;
        const float oR = std::cos (phase) * depth;

        left1.write (leftModulated.process (g * feedLeft + u, oL));

        float yL = right1.tap (tp[0]) + right1.tap (tp[1]) - rightAllPass.tap (tp[2]) + right2.tap (tp[3])
                   - left1.tap (tp[4]) - leftAllPass.tap (tp[5]) + left2.tap (tp[6]);
        float yR = left1.tap (tp[7]) + left1.tap (tp[8]) - leftAllPass.tap (tp[9]) + left2.tap (tp[10])
                   - right1.tap (tp[11]) - rightAllPass.tap (tp[12]) + right2.tap (tp[13]);

        {
            const float v = left1.read (left1Length);
            const float dL = dampingLeftRamp.next();
            dampingLeftState = (1.0f - dL) * dampingLeftState + dL * v;
            const float y = leftShelf.process (leftBlocker.process (dampingLeftState));
            left2.write (leftAllPass.process (g * y));
            float q = left2.read (left2Length);
            if (! std::isfinite (q))
            {
                leftBlocker.reset();
                leftShelf.reset();
                q = 0.0f;
            }
            feedRight = juce::jlimit (-16.0f, 16.0f, q);
        }

        {
            inputOffset.write (u);
            const float uDelayed = inputOffset.read (inputOffsetDelay);
            right1.write (rightModulated.process (g * feedRight + uDelayed, oR));
            const float v = right1.read (right1Length);
            const float dR = dampingRightRamp.next();
            dampingRightState = (1.0f - dR) * dampingRightState + dR * v;
            const float y = rightShelf.process (rightBlocker.process (dampingRightState));
            right2.write (rightAllPass.process (g * y));
            float q = right2.read (right2Length);
            if (! std::isfinite (q))
            {
                rightBlocker.reset();
                rightShelf.reset();
                q = 0.0f;
            }
            feedLeft = juce::jlimit (-16.0f, 16.0f, q);
        }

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
