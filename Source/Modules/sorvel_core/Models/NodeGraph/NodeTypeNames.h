#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The canonical type id of a display or alias name ("Channel Mixer" →
    "ChannelMixer"); any other text comes back unchanged. Exact, case-sensitive. */
juce::String canonicalNodeTypeName (const juce::String& typeName);

/** The display form of a canonical type id ("SpectrumAnalyzer" →
    "Spectrum Analyzer"); any other text comes back unchanged. */
juce::String displayNodeTypeName (const juce::String& typeName);

/** The analysis tap type names (exact): "SpectrumTap", "Level Meter Tap", … (11 texts). */
bool isExplicitTapNodeType (const juce::String& typeName);

} // namespace sorvel

namespace NodeTypeUtils
{

/** Equal texts, or equal canonical names. */
bool areEquivalentNodeTypes (const juce::String& a, const juce::String& b);

/** The visualiser names and the tap names (21 texts, exact). */
bool isVisualizerNode (const juce::String& typeName);

/** The analysis tap spellings (exact, case-sensitive): the tap type names plus "Spectrum Tap" (12 texts). */
bool isTapNodeAnyVariant (const juce::String& typeName);

} // namespace NodeTypeUtils
