#pragma once

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelLevelMeterTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelPhaseCorrelationTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelScopeTapProcessingCores.h>

class NodeRegistry;

/**
    Exactly one analysis core per tap node id, kept in the node registry's
    core table: the tap node, its editors and every render graph get the same
    object, so a display keeps reading one core across rebuilds. An id whose
    entry holds a core of another kind gets a fresh core (its old owners keep
    the old one alive). Any thread but the audio thread; never empty.
*/
namespace TapCoreRegistry
{
std::shared_ptr<SorvelNodes::SorvelLevelMeterTapProcessingCore> getOrCreateLevelMeterCore (NodeRegistry&, uint32_t nodeId);
std::shared_ptr<SorvelNodes::SorvelPhaseCorrelationTapProcessingCore> getOrCreatePhaseCorrelationCore (NodeRegistry&, uint32_t nodeId);
std::shared_ptr<SorvelNodes::SorvelSpectrumTapProcessingCore> getOrCreateSpectrumCore (NodeRegistry&, uint32_t nodeId);
std::shared_ptr<SorvelNodes::SorvelVectorScopeTapProcessingCore> getOrCreateVectorScopeCore (NodeRegistry&, uint32_t nodeId);
std::shared_ptr<SorvelNodes::SorvelWaveformScopeTapProcessingCore> getOrCreateWaveformScopeCore (NodeRegistry&, uint32_t nodeId);

/** The core for any tap spelling ("Level Meter Tap", "SpectrumTap", …; exact or canonical), or null for another type. */
std::shared_ptr<SorvelNodes::SorvelTapProcessingCore> getOrCreateForType (NodeRegistry&, const juce::String& typeName, uint32_t nodeId);
}
