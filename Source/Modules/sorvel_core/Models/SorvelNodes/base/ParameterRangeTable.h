#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace SorvelNodes
{

/** One parameter's limits in a node's range table. */
struct ParameterRange
{
    const char* id;
    float lo, hi;
};

/** The limits of id in rows; false (lo and hi untouched) for an id the table
    does not hold. Allocation-free, so the audio thread may call it. */
template <std::size_t N>
bool findParameterRange (const ParameterRange (&rows)[N], const char* id, float& lo, float& hi) noexcept
{
    for (const auto& r : rows)
        if (std::strcmp (id, r.id) == 0)
        {
            lo = r.lo;
            hi = r.hi;
            return true;
        }

    return false;
}

/** What a clamp does with a value that is not finite. */
enum class NonFiniteParameterValue
{
    toLowerLimit,  ///< a NaN or infinity becomes the range's lower limit
    unchecked      ///< handed to juce::jlimit as it is, so a NaN passes through
};

/**
    The clamp a node's parameter set offers beside its rangeFor table:
    Params derives from this and declares
    static bool rangeFor (const char* id, float& lo, float& hi) noexcept.
    Ids outside the table pass unchanged. Allocation-free.
*/
template <typename Params, NonFiniteParameterValue nonFinite = NonFiniteParameterValue::toLowerLimit>
struct ParameterRangeClamp
{
    static float clamp (const char* id, float value) noexcept
    {
        float lo = 0.0f, hi = 0.0f;

        if (! Params::rangeFor (id, lo, hi))
            return value;

        if (nonFinite == NonFiniteParameterValue::toLowerLimit && ! std::isfinite (value))
            return lo;

        return juce::jlimit (lo, hi, value);
    }

    /** The same for an id from outside (message thread). */
    static float clamp (const juce::String& id, float value) noexcept { return clamp (id.toRawUTF8(), value); }
};

} // namespace SorvelNodes
