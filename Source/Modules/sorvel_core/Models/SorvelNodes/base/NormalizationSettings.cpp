#include "NormalizationSettings.h"

#include <cmath>

namespace SorvelNodes
{

namespace
{
    const char* const typeNames[] = { "none", "peak", "rms", "lufs" };
}

juce::ValueTree NormalizationSettings::toValueTree() const
{
    juce::ValueTree tree (treeType);
    tree.setProperty ("normalizationType", type >= 0 && type <= 3 ? juce::String (typeNames[type]) : juce::String(), nullptr);
    tree.setProperty ("targetLoudness", target, nullptr);
    return tree;
}

void NormalizationSettings::fromValueTree (const juce::ValueTree& tree)
{
    if (! tree.hasType (treeType))
        return;

    if (auto parsed = parseType (tree.getProperty ("normalizationType")))
        type = *parsed;

    if (tree.hasProperty ("targetLoudness"))
        target = (float) tree.getProperty ("targetLoudness");
}

std::optional<int> NormalizationSettings::parseType (const juce::var& value)
{
    double number = 0.0;

    if (value.isString())
    {
        const auto text = value.toString().trim();

        for (int i = 0; i < 4; ++i)
            if (text == typeNames[i])
                return i;

        if (text.isEmpty() || ! text.containsOnly ("0123456789.+-eE"))
            return std::nullopt;

        number = text.getDoubleValue();
    }
    else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        number = (double) value;
    }
    else
    {
        return std::nullopt;
    }

    if (! std::isfinite (number))
        return std::nullopt;

    const auto whole = (int64_t) number;  // the integer value: truncated
    if (whole < 0 || whole > 3)
        return std::nullopt;

    return (int) whole;
}

} // namespace SorvelNodes
