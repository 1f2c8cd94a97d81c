#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** A double as the library binds it: 17 significant digits in the classic
    locale (decimal point, no grouping), so SQLite reads back the same value. */
juce::String doubleBindText (double value);

} // namespace sorvel::library
