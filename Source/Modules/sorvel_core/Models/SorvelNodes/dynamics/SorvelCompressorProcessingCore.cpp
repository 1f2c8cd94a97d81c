#include "SorvelCompressorProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using CompCoreP = SorvelCompressorParameters;

constexpr const char* compressorCoreIds[] = { CompCoreP::thresholdId, CompCoreP::ratioId, CompCoreP::attackId, CompCoreP::releaseId,
                                              CompCoreP::makeupId, CompCoreP::mixId, CompCoreP::kneeId, CompCoreP::linkId,
                                              CompCoreP::detectionId, CompCoreP::autoMakeupId };

bool isCompressorCoreId (const juce::String& id)
{
    for (auto* known : compressorCoreIds)
        if (id == known)
            return true;
    return false;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelCompressorProcessingCore::createParameterLayout()
{
    return CompCoreP::createCoreLayout();
}

SorvelCompressorProcessingCore::SorvelCompressorProcessingCore (int32_t id, float initialThresholdDb)
    : SorvelDynamicsProcessingCore<SorvelCompressorNode> (id, createParameterLayout())
{
    const float initial = CompCoreP::clamp (CompCoreP::thresholdId, initialThresholdDb);

    // The node does not exist yet: it takes the value when it is created and synced.
    if (std::abs (initial - CompCoreP::defaultThreshold) > 0.001f)
        if (auto* adapter = getParameterAdapter())
            adapter->setParameterValue (CompCoreP::thresholdId, initial);
}

void SorvelCompressorProcessingCore::setParameterValue (const juce::String& id, float value)
{
    const float v = CompCoreP::clamp (id, value);
    SorvelProcessingCore::setParameterValue (id, v);

    if (auto* node = getDelegateNode())
        node->setParameterValue (id, v);
}

float SorvelCompressorProcessingCore::getParameterValue (const juce::String& id) const
{
    return isCompressorCoreId (id) ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
}

void SorvelCompressorProcessingCore::syncParametersToNode()
{
    for (auto* id : compressorCoreIds)
    {
        auto* raw = getRawParameterValue (id);
        float v = raw != nullptr ? raw->load() : 0.0f;

        if (! std::isfinite (v))
            continue;

        if (juce::String (id) == CompCoreP::linkId || juce::String (id) == CompCoreP::autoMakeupId)
            v = v >= 0.5f ? 1.0f : 0.0f;
        else if (juce::String (id) == CompCoreP::detectionId)
            v = std::trunc (v);

        applyParameterIfFinite (id, v);
    }
}

} // namespace SorvelNodes
