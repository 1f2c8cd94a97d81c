#include "SorvelDelayProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using DelayCoreP = SorvelDelayParameters;

constexpr const char* delayCoreIds[] = { DelayCoreP::delayTimeId, DelayCoreP::feedbackId, DelayCoreP::highPassId, DelayCoreP::lowPassId,
                                         DelayCoreP::highPassQId, DelayCoreP::lowPassQId, DelayCoreP::mixId, DelayCoreP::stereoWidthId };

bool isDelayCoreId (const juce::String& id)
{
    for (auto* known : delayCoreIds)
        if (id == known)
            return true;
    return false;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelDelayProcessingCore::createParameterLayout()
{
    return DelayCoreP::createCoreLayout();
}

SorvelDelayProcessingCore::SorvelDelayProcessingCore (int32_t id, float initialDelayTime)
    : SorvelDelegatingProcessingCore<SorvelDelayNode> (id, createParameterLayout())
{
    const float initial = DelayCoreP::clampDelayTime (initialDelayTime);

    // The node does not exist yet: it takes the value when it is created and synced.
    if (std::abs (initial - DelayCoreP::defaultDelayTime) > 0.001f)
        if (auto* adapter = getParameterAdapter())
            adapter->setParameterValue (DelayCoreP::delayTimeId, initial);
}

void SorvelDelayProcessingCore::setParameterValue (const juce::String& id, float value)
{
    const float v = DelayCoreP::clamp (id, value);
    SorvelProcessingCore::setParameterValue (id, v);

    if (auto* node = getDelegateNode())
        node->setParameterValue (id, v);
}

float SorvelDelayProcessingCore::getParameterValue (const juce::String& id) const
{
    return isDelayCoreId (id) ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
}

void SorvelDelayProcessingCore::processBuffer (const AudioView& block)
{
    updateParametersFromAdapter();
    SorvelDelegatingProcessingCore<SorvelDelayNode>::processBuffer (block);
}

void SorvelDelayProcessingCore::syncParametersToNode()
{
    for (auto* id : delayCoreIds)
        if (auto* raw = getRawParameterValue (id))
            applyParameterIfFinite (id, raw->load());
}

} // namespace SorvelNodes
