#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{

/** How clip audio is converted to the output rate and speed. The numbers are stored in edit state. */
enum class ResamplingQuality
{
    lagrange = 0,
    sincFast = 1,
    sincMedium = 2,
    sincBest = 3
};

/** A range of edit time in seconds. */
using TimeRange = juce::Range<double>;

/** Selections are not modelled; callers pass null. */
class SelectionManager;

} // namespace audioengine
