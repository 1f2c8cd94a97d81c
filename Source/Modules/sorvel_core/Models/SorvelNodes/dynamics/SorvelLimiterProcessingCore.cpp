#include "SorvelLimiterProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using LimCoreP = SorvelLimiterParameters;
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelLimiterProcessingCore::createParameterLayout()
{
    return LimCoreP::createCoreLayout();
}

SorvelLimiterProcessingCore::SorvelLimiterProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelLimiterNode> (id, createParameterLayout())
{
}

void SorvelLimiterProcessingCore::setParameterValue (const juce::String& id, float value)
{
    SorvelProcessingCore::setParameterValue (id, value);

    if (auto* node = getDelegateNode())
        node->setParameterValue (id, value);
}

void SorvelLimiterProcessingCore::syncParametersToNode()
{
    for (auto* id : { LimCoreP::ceilingId, LimCoreP::releaseId, LimCoreP::attackId, LimCoreP::kneeId, LimCoreP::autoGainId,
                      LimCoreP::truePeakId, LimCoreP::mixId })
    {
        auto* raw = getRawParameterValue (id);
        const float v = raw != nullptr ? raw->load() : 0.0f;

        if (std::isfinite (v))
            applyParameterIfFinite (id, LimCoreP::clamp (id, v));
    }
}

} // namespace SorvelNodes
