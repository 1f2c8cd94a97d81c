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

bool SorvelLimiterProcessingCore::prepareProcessing (double sampleRate, int blockSize, int numChannels)
{
    setNumChannels (numChannels);
    return prepareProcessing (sampleRate, blockSize);
}

bool SorvelLimiterProcessingCore::prepareProcessing (double sampleRate, int blockSize)
{
    preparationFailure.clear();

    if (SorvelDelegatingProcessingCore<SorvelLimiterNode>::prepareProcessing (sampleRate, blockSize))
        return true;

    // The one refusal a user can mend in the preset: say which switch and
    // which width, so the failed render explains itself.
    const auto* node = getDelegateNode();
    const int width = node != nullptr ? node->getProcessingChannels() : 0;
    if (node != nullptr && node->getParameterValue (LimCoreP::truePeakId) >= 0.5f && width > SorvelLimiterNode::truePeakChannels)
        preparationFailure = "True Peak supports at most " + juce::String (SorvelLimiterNode::truePeakChannels)
                             + " channels; the input has " + juce::String (width);

    return false;
}

void SorvelLimiterProcessingCore::setNumChannels (int count)
{
    SorvelDelegatingProcessingCore<SorvelLimiterNode>::setNumChannels (count);
    channelCountKnown = true;
}

void SorvelLimiterProcessingCore::configureNodeChannels (SorvelLimiterNode& node)
{
    // Without a known width the node keeps its own (stereo) count: the
    // core's default of 16 would refuse True Peak for every stereo file.
    if (! channelCountKnown)
        return;

    const int count = getConfiguredChannels();
    node.updateChannelConfiguration (count, count);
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
