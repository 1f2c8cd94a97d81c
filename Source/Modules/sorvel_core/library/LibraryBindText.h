#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::library
{

/** A double as the library binds it: 17 significant digits in the classic
    locale (decimal point, no grouping), so SQLite reads back the same value. */
juce::String doubleBindText (double value);

/** A whole number as the library binds it: plain decimal digits with a
    leading minus for negatives, which SQLite reads back as the same integer. */
juce::String integerBindText (juce::int64 value);

} // namespace sorvel::library
