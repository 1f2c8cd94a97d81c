// Macro knob positions written into the graph's nodes.

#include "SorvelNodeGraph.h"

#include <sorvel_core/Models/Presets/MacroOverrides.h>

int SorvelNodeGraph::applyParameterValues (const sorvel::macro::MacroSet& macros, const std::map<juce::String, float>& knobs)
{
    return sorvel::macro::applyParameterValueMap (*this, sorvel::macro::resolveMacroSet (macros, knobs));
}
