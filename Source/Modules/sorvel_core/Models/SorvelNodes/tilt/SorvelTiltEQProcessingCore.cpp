#include "SorvelTiltEQProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using TiltCoreP = SorvelTiltEQParameters;

/** A linear factor in dB, never below −100 dB (0 and below give −100). */
float tiltLinearToDb (float factor) noexcept
{
    return factor > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (factor)) : -100.0f;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelTiltEQProcessingCore::createParameterLayout()
{
    return TiltCoreP::createCoreLayout();
}

SorvelTiltEQProcessingCore::SorvelTiltEQProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelTiltEQNode> (id, createParameterLayout())
{
}

juce::String SorvelTiltEQProcessingCore::canonicalId (const juce::String& id)
{
    if (id == "tiltAmount")                        return TiltCoreP::tiltId;
    if (id == "pivotFrequency")                    return TiltCoreP::pivotId;
    if (id == TiltCoreP::outputGainId)             return TiltCoreP::coreGainId;
    return id;
}

void SorvelTiltEQProcessingCore::setParameterValue (const juce::String& id, float value)
{
    const auto key = canonicalId (id);
    SorvelProcessingCore::setParameterValue (key, value);

    auto* node = getDelegateNode();
    if (node == nullptr)
        return;

    if (key == TiltCoreP::tiltId)
        node->setTiltParameter (TiltCoreP::tiltId, TiltCoreP::clampTilt (value));
    else if (key == TiltCoreP::pivotId)
        node->setTiltParameter (TiltCoreP::pivotId, juce::jlimit (TiltCoreP::minPivot, TiltCoreP::maxPivot, value));
    else if (key == TiltCoreP::coreGainId)
        node->setTiltParameter (TiltCoreP::outputGainId, TiltCoreP::clampGain (value));
}

float SorvelTiltEQProcessingCore::getParameterValue (const juce::String& id) const
{
    const auto key = canonicalId (id);

    if (key == TiltCoreP::tiltId || key == TiltCoreP::pivotId || key == TiltCoreP::coreGainId)
        return SorvelProcessingCore::getParameterValue (key);

    return 0.0f;
}

void SorvelTiltEQProcessingCore::onStateLoaded (const juce::ValueTree& state)
{
    if (state.hasProperty ("tiltAmount") && ! state.hasProperty (TiltCoreP::tiltId))
        applyParameterIfFinite (TiltCoreP::tiltId, (float) state.getProperty ("tiltAmount"));

    if (state.hasProperty ("pivotFrequency") && ! state.hasProperty (TiltCoreP::pivotId))
        applyParameterIfFinite (TiltCoreP::pivotId, (float) state.getProperty ("pivotFrequency"));

    if (state.hasProperty (TiltCoreP::coreGainId))
        return;

    if (state.hasProperty ("outputGainDb"))
    {
        applyParameterIfFinite (TiltCoreP::coreGainId, (float) state.getProperty ("outputGainDb"));
    }
    else if (state.hasProperty ("outputGainLinear"))
    {
        applyParameterIfFinite (TiltCoreP::coreGainId, tiltLinearToDb ((float) state.getProperty ("outputGainLinear")));
    }
    else if (state.hasProperty (TiltCoreP::outputGainId))
    {
        // Older states stored either dB or a linear factor under this key: a
        // value inside the dB range is read as dB, anything else as a factor.
        const float v = (float) state.getProperty (TiltCoreP::outputGainId);
        const bool isDb = v >= TiltCoreP::minGain && v <= TiltCoreP::maxGain;
        applyParameterIfFinite (TiltCoreP::coreGainId, isDb ? v : tiltLinearToDb (v));
    }
}

} // namespace SorvelNodes
