#pragma once

#include "MacroSet.h"

#include <map>

class SorvelNodeGraph;

namespace sorvel::macro
{

/** Parameter values (plain units) that a set of knob positions asks for. */
using EffectiveOverrideMap = std::map<MacroTargetKey, float>;

/** Knob positions by macro id. */
using MacroKnobValues = std::map<juce::String, float>;

/** Turns knob positions into parameter values: a macro without a stored
    knob uses its default, and a knob exactly at its default contributes
    nothing (so a preset rendered at its defaults keeps its saved values).
    Later macros and targets win on the same key. Deterministic, single
    precision. Pure; any thread. */
EffectiveOverrideMap resolveMacroSet (const MacroSet& macros, const MacroKnobValues& knobs);

/** Writes the values into the graph's audio nodes under the graph's node
    lock with rebuilds suppressed (restored to the previous state after):
    each value is snapped and clamped to its parameter's range; a missing
    node or parameter, or one that is not bindable or is blocked, is
    skipped. Returns how many parameters were set. Message thread. */
int applyParameterValueMap (SorvelNodeGraph& graph, const EffectiveOverrideMap& overrides);

} // namespace sorvel::macro
