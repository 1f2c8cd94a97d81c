#pragma once

#include <sorvel_core/Models/SorvelNodes/base/OfflineRenderPreparation.h>

#include <vector>

namespace sorvel
{

/** The folded outcome of every audio node's offline-render preparation. */
struct OfflineRenderAggregateResult
{
    bool success = true;             ///< no node was fatal and nothing cancelled
    bool cancelled = false;
    bool mutatedRenderState = false; ///< some node changed its render state: resynchronise and drop caches
    juce::String errorMessage;       ///< the fatal node's text
    juce::Uuid renderId;
    std::vector<SorvelNodes::OfflineRenderPreparationResult> perNode;  ///< in run order, the stopping one included
};

} // namespace sorvel
