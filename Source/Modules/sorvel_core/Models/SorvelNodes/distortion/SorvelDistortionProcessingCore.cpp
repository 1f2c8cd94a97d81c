#include "SorvelDistortionProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using DistCoreP = SorvelDistortionParameters;

/** Rounds to the nearest whole number, halves to the even neighbour. */
int distortionCoreIndex (float value, int maxIndex) noexcept
{
    const float r = std::isfinite (value) ? std::nearbyint (value) : 0.0f;
    return juce::jlimit (0, maxIndex, (int) juce::jlimit (-1.0e6f, 1.0e6f, r));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelDistortionProcessingCore::createParameterLayout()
{
    return DistCoreP::createCoreLayout();
}

SorvelDistortionProcessingCore::SorvelDistortionProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelDistortionNode> (id, createParameterLayout())
{
}

float SorvelDistortionProcessingCore::getParameterValue (const juce::String& id) const
{
    return SorvelProcessingCore::getParameterValue (id == "type" ? juce::String (DistCoreP::modeId) : id);
}

void SorvelDistortionProcessingCore::setParameterValue (const juce::String& givenId, float value)
{
    const juce::String id = givenId == "type" ? juce::String (DistCoreP::modeId) : givenId;
    SorvelProcessingCore::setParameterValue (id, value);

    auto* node = getDelegateNode();
    if (node == nullptr)
        return;

    if (id == DistCoreP::driveId)               node->setDrive (value);
    else if (id == DistCoreP::modeId)           node->setMode (distortionCoreIndex (value, DistCoreP::numModes - 1));
    else if (id == DistCoreP::bitDepthId)       node->setBitDepth (value);
    else if (id == DistCoreP::reductionId)      node->setSampleRateReduction (value);
    else if (id == DistCoreP::oversamplingId)   node->setOversamplingQuality (distortionCoreIndex (value, 4));
    else if (id == DistCoreP::preGainId)        node->setPreGain (value);
    else if (id == DistCoreP::postGainId)       node->setPostGain (value);
    else if (id == DistCoreP::toneId)           node->setTone (value);
    else if (id == DistCoreP::asymmetryId)      node->setTubeAsymmetry (value);
    else if (id == DistCoreP::harmonicsId)      node->setTubeHarmonics (value);
    else if (id == DistCoreP::dcBlockingId)     node->setDCBlockingEnabled (value >= 0.5f);
    else if (id == DistCoreP::mixId)            node->setParameterValue (DistCoreP::mixId, juce::jlimit (0.0f, 1.0f, value));
}

} // namespace SorvelNodes
