#include "DistortionShapers.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace SorvelNodes::DistortionShapers
{
namespace
{
constexpr float shaperHalfPi = 1.5707964f;

inline bool shaperIsFinite (float x) noexcept { return std::isfinite (x); }

/** Guarded results: a non-finite result becomes 0. */
inline float shaperGuard (float y) noexcept { return std::isfinite (y) ? y : 0.0f; }

// The antiderivatives are taken in double: their difference over a small
// step cancels most digits, and float left audible noise there.
inline double shaperHardClipIntegral (double u) noexcept
{
    return std::abs (u) <= 1.0 ? 0.5 * u * u : std::abs (u) - 0.5;
}

inline double shaperFoldIntegral (double v) noexcept
{
    return -std::cos (v * (double) shaperHalfPi) / (double) shaperHalfPi;
}

inline float shaperDriveBlend (float drive) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (drive - 0.1f) / 9.9f);
}
} // namespace

float tube (float x, float drive, float asymmetry, float harmonics) noexcept
{
    if (! shaperIsFinite (x))
        return 0.0f;

    const float d = std::isfinite (drive) ? juce::jlimit (0.1f, 10.0f, drive) : 3.0f;
    const float h = juce::jlimit (0.0f, 1.0f, harmonics);
    const float a = juce::jlimit (0.0f, 1.0f, asymmetry);

    const float k = d * (1.0f + 0.5f * h);
    const float b = 0.13f * a * (1.0f + 0.6f * h);
    const float t0 = std::tanh (b);
    const float bigK = juce::jmax (k, 1.0f);
    const float span = juce::jmax (std::abs (std::tanh (b + bigK) - t0), std::abs (std::tanh (b - bigK) - t0), 1.0e-6f);

    return shaperGuard ((std::tanh (k * x + b) - t0) / span);
}

float hardClip (float x, float drive) noexcept
{
    if (! shaperIsFinite (x))
        return 0.0f;

    return juce::jlimit (-1.0f, 1.0f, x * drive);
}

float hardClipAntiAliased (float x, float drive, AntiAliasState& state) noexcept
{
    const float u = x * drive;
    if (! shaperIsFinite (x) || ! shaperIsFinite (u))
        return 0.0f;

    const double integral = shaperHardClipIntegral (u);
    float y;

    if (! state.initialised)
    {
        y = juce::jlimit (-1.0f, 1.0f, u);
        state.initialised = true;
    }
    else
    {
        const float delta = u - state.previousInput;
        y = std::abs (delta) < 1.0e-5f ? juce::jlimit (-1.0f, 1.0f, 0.5f * (state.previousInput + u))
                                       : (float) ((integral - shaperHardClipIntegral (state.previousInput)) / (double) delta);
    }

    state.previousInput = u;
    state.previousIntegral = (float) integral;
    return shaperGuard (y);
}

float foldback (float x, float drive) noexcept
{
    if (! shaperIsFinite (x))
        return 0.0f;

    return shaperGuard (std::sin (3.0f * std::tanh (x * drive / 3.0f) * shaperHalfPi));
}

float foldbackAntiAliased (float x, float drive, AntiAliasState& state) noexcept
{
    const float v = 3.0f * std::tanh (x * drive / 3.0f);
    if (! shaperIsFinite (x) || ! shaperIsFinite (v))
        return 0.0f;

    const double integral = shaperFoldIntegral (v);
    float y;

    if (! state.initialised)
    {
        y = std::sin (v * shaperHalfPi);
        state.initialised = true;
    }
    else
    {
        const float delta = v - state.previousInput;
        y = std::abs (delta) < 1.0e-5f ? std::sin (0.5f * (state.previousInput + v) * shaperHalfPi)
                                       : (float) ((integral - shaperFoldIntegral (state.previousInput)) / (double) delta);
    }

    state.previousInput = v;
    state.previousIntegral = (float) integral;
    return shaperGuard (y);
}

float bitCrush (float x, float drive, float bits, double targetRate, double hostRate, BitCrushState& state) noexcept
{
    if (! shaperIsFinite (x))
        return 0.0f;

    const float b = juce::jlimit (4.0f, 24.0f, bits);
    const double step = (targetRate > 0.0 && hostRate > 0.0 && targetRate < hostRate) ? targetRate / hostRate : 1.0;

    state.phase += step;
    if (state.phase >= 1.0)
    {
        state.phase -= 1.0;
        state.held = x;
    }

    float y = state.held;
    if (drive > 1.001f)
        y = std::tanh (y * drive) / std::tanh (drive);

    if (b < 24.0f)
    {
        const float q = 2.0f / std::pow (2.0f, b);
        y = q * std::round (y / q);
    }

    return y;
}

float rectify (float x, float drive) noexcept
{
    if (! shaperIsFinite (x))
        return 0.0f;

    const float t = std::tanh (x * drive);
    const float m = shaperDriveBlend (drive);
    return (1.0f - m) * t + m * std::abs (t);
}

float sineFold (float x, float drive) noexcept
{
    if (! shaperIsFinite (x))
        return 0.0f;

    const float t = juce::jlimit (-0.99999988f, 0.99999988f, std::tanh (x));
    const float m = shaperDriveBlend (drive);
    return shaperGuard (std::sin (std::asin (t) * (1.0f + 9.0f * m)));
}

float modeGain (int mode) noexcept
{
    static constexpr float gains[] = { 0.760852f, 0.727277f, 0.620941f, 0.760852f, 1.0f, 0.646621f };
    if (mode < 0 || mode > 5)
        return 1.0f;

    return juce::jlimit (0.1f, 1.0f, gains[mode]);
}

} // namespace SorvelNodes::DistortionShapers
