#include "SorvelExpanderProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using ExpCoreP = SorvelExpanderParameters;

constexpr const char* expanderCoreIds[] = { ExpCoreP::thresholdId, ExpCoreP::ratioId, ExpCoreP::attackId,
                                            ExpCoreP::releaseId, ExpCoreP::rangeId, ExpCoreP::mixId };
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelExpanderProcessingCore::createParameterLayout()
{
    return ExpCoreP::createCoreLayout();
}

SorvelExpanderProcessingCore::SorvelExpanderProcessingCore (int32_t id, float initialThresholdDb)
    : SorvelDynamicsProcessingCore<SorvelExpanderNode> (id, createParameterLayout())
{
    const float initial = ExpCoreP::clamp (ExpCoreP::thresholdId, initialThresholdDb);

    // The node does not exist yet: it takes the value when it is created and synced.
    if (std::abs (initial - ExpCoreP::defaultThreshold) > 0.001f)
        if (auto* adapter = getParameterAdapter())
            adapter->setParameterValue (ExpCoreP::thresholdId, initial);
}

void SorvelExpanderProcessingCore::setParameterValue (const juce::String& id, float value)
{
    const float v = ExpCoreP::clamp (id, value);
    SorvelProcessingCore::setParameterValue (id, v);

    if (auto* node = getDelegateNode())
        node->setParameterValue (id, v);
}

float SorvelExpanderProcessingCore::getParameterValue (const juce::String& id) const
{
    for (auto* known : expanderCoreIds)
        if (id == known)
            return SorvelProcessingCore::getParameterValue (id);

    return 0.0f;
}

void SorvelExpanderProcessingCore::syncParametersToNode()
{
    for (auto* id : expanderCoreIds)
    {
        auto* raw = getRawParameterValue (id);
        applyParameterIfFinite (id, raw != nullptr ? raw->load() : 0.0f);
    }
}

} // namespace SorvelNodes
