#include "MacroOverrides.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

namespace sorvel::macro
{

EffectiveOverrideMap resolveMacroSet (const MacroSet& macros, const MacroKnobValues& knobs)
{
    EffectiveOverrideMap result;

    for (const auto& macro : macros.macros)
    {
        const auto stored = knobs.find (macro.id);
        const float knob = stored != knobs.end() ? stored->second : macro.defaultValue;

        if (knob == macro.defaultValue)
            continue;

        for (const auto& target : macro.targets)
            result[MacroTargetKey { (uint32_t) target.nodeId, target.paramId }] = target.mapValue (knob);
    }

    return result;
}

int applyParameterValueMap (SorvelNodeGraph& graph, const EffectiveOverrideMap& overrides)
{
    const juce::ScopedLock sl (graph.getNodeLock());

    const bool wasSuppressed = graph.isRebuildSuppressed();
    graph.setRebuildSuppressed (true);

    int count = 0;
    for (const auto& [key, value] : overrides)
    {
        auto* node = graph.getAudioNode (key.nodeId);
        if (node == nullptr)
            continue;

        auto* parameter = node->getParameterState().getParameter (key.paramId);
        if (parameter == nullptr)
            continue;

        const auto info = node->classifyParameter (key.paramId);
        if (info.bindingClass != SorvelPresetSchema::MacroParamInfo::Bindable
            || info.safety == SorvelPresetSchema::MacroParamInfo::Blocked)
            continue;

        node->setParameterValue (key.paramId, parameter->getNormalisableRange().snapToLegalValue (value));
        ++count;
    }

    graph.setRebuildSuppressed (wasSuppressed);
    return count;
}

} // namespace sorvel::macro
