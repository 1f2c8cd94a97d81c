#pragma once

#include <cmath>
#include <limits>

namespace sorvel
{

/** True when a and b are equal within an absolute tolerance of the smallest
    normal float or a relative tolerance of the float epsilon times the larger
    magnitude. Non-finite values compare exactly (NaN equals nothing).

    JUCE 7's approximatelyEqual leaves the absolute value off the relative
    bound, which fails for negative values; use this one instead. */
inline bool approxEqual (float a, float b) noexcept
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;

    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::fmax (std::abs (a), std::abs (b));
}

/** Bit-for-bit value equality without the compiler's float-compare warning. */
inline bool exactlyEqual (float a, float b) noexcept { return ! (a < b) && ! (b < a) && a == b; }

} // namespace sorvel
