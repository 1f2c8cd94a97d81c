#include "FadeCurveLUT.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace sorvel
{

namespace
{
    constexpr float halfPi = 1.5707964f;
    constexpr float pi = 3.1415927f;
    constexpr float eSquaredMinusOne = 6.389056f;

    struct Tables
    {
        float curves[FadeCurveLUT::numCurves][FadeCurveLUT::tableSize] {};
        float shapes[FadeCurveLUT::numShapes][FadeCurveLUT::tableSize] {};
    };

    Tables tables;
    std::atomic<bool> ready { false };
    std::once_flag filled;

    float clamp01 (float x) noexcept
    {
        // NaN compares false both ways and ends at 0.
        return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }
}

void FadeCurveLUT::initialize()
{
    std::call_once (filled, []
    {
        for (int c = 0; c < numCurves; ++c)
            for (int j = 0; j < tableSize; ++j)
                tables.curves[c][j] = computeCurve ((float) j / (float) (tableSize - 1), c);

        for (int s = 0; s < numShapes; ++s)
            for (int j = 0; j < tableSize; ++j)
                tables.shapes[s][j] = computeShape ((float) j / (float) (tableSize - 1), s);

        ready.store (true, std::memory_order_release);
    });
}

bool FadeCurveLUT::isInitialized() noexcept
{
    return ready.load (std::memory_order_acquire);
}

float FadeCurveLUT::readTable (const float* table, float x) noexcept
{
    const float p = clamp01 (x) * (float) (tableSize - 1);
    const int i = std::min ((int) p, tableSize - 1);
    const float v0 = table[i];
    const float v1 = table[std::min (i + 1, tableSize - 1)];
    return v0 + (v1 - v0) * (p - (float) i);
}

float FadeCurveLUT::lookupCurve (int curve, float x) noexcept
{
    if (curve < 0 || curve >= numCurves)
        return clamp01 (x);

    return readTable (tables.curves[curve], x);
}

float FadeCurveLUT::lookupShape (int shape, float x) noexcept
{
    if (shape < 0 || shape >= numShapes)
        return clamp01 (x);

    return readTable (tables.shapes[shape], x);
}

const float* FadeCurveLUT::getCurveTable (int curve) noexcept
{
    if (! isInitialized())
        return nullptr;

    return tables.curves[curve >= 0 && curve < numCurves ? curve : 0];
}

const float* FadeCurveLUT::getShapeTable (int shape) noexcept
{
    if (! isInitialized())
        return nullptr;

    return tables.shapes[shape >= 0 && shape < numShapes ? shape : 0];
}

int FadeCurveLUT::mapCurveToShape (int curve) noexcept
{
    switch (curve)
    {
        case 1: case 7: return 2;         // Logarithmic, SquareRoot: Concave
        case 2: case 6: return 1;         // Exponential, Parabolic: Convex
        case 3: case 4: case 5: return 3; // S-Curve, Cosine, EqualPower: SCurve
        default: return 0;
    }
}

float FadeCurveLUT::computeCurve (float x, int curve) noexcept
{
    x = clamp01 (x);
    const float a = x * halfPi;
    float v = x;

    switch (curve)
    {
        case 1: v = std::log10 (9.0f * x + 1.0f); break;
        case 2: v = (std::exp (2.0f * x) - 1.0f) / eSquaredMinusOne; break;
        case 3: v = (1.0f - std::cos (a)) * (1.0f - x) + std::sin (a) * x; break;
        case 4: v = (1.0f - std::cos (pi * x)) * 0.5f; break;
        case 5: v = std::sin (a); break;
        case 6: v = x * x; break;
        case 7: v = std::sqrt (x); break;
        default: break;
    }

    return clamp01 (v);
}

float FadeCurveLUT::computeShape (float x, int shape) noexcept
{
    x = clamp01 (x);
    const float a = x * halfPi;
    float v = x;

    switch (shape)
    {
        case 1: v = std::sin (a); break;
        case 2: v = 1.0f - std::cos (a); break;
        case 3: v = (1.0f - std::cos (a)) * (1.0f - x) + std::sin (a) * x; break;
        default: break;
    }

    return clamp01 (v);
}

} // namespace sorvel
