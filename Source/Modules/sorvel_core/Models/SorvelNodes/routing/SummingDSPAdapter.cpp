#include "SummingDSPAdapter.h"

#include <cmath>

namespace SorvelNodes
{

namespace
{
    /** Sets a ramp's target unless it is already (about) there, so a steady value never restarts it. */
    void setSummingTarget (juce::LinearSmoothedValue<float>& ramp, float target) noexcept
    {
        if (! juce::approximatelyEqual (ramp.getTargetValue(), target))
            ramp.setTargetValue (target);
    }
}

SummingDSPAdapter::SummingDSPAdapter (std::vector<audioengine::graph::Node*> in, std::shared_ptr<SorvelSummingNode> node)
    : inputs (std::move (in)), summingNode (std::move (node))
{
}

std::vector<audioengine::graph::Node*> SummingDSPAdapter::getDirectInputNodes()
{
    std::vector<audioengine::graph::Node*> result;
    for (auto* in : inputs)
        if (in != nullptr)
            result.push_back (in);
    return result;
}

audioengine::graph::NodeProperties SummingDSPAdapter::getNodeProperties()
{
    // At least stereo: a pan places even a mono input in a stereo field.
    audioengine::graph::NodeProperties props { true, false, 2, 0, 0 };
    for (auto* in : inputs)
        if (in != nullptr)
        {
            const auto p = in->getNodeProperties();
            props.latencyNumSamples = juce::jmax (props.latencyNumSamples, p.latencyNumSamples);
            props.numberOfChannels = juce::jmax (props.numberOfChannels, p.numberOfChannels);
        }
    return props;
}

bool SummingDSPAdapter::isReadyToProcess()
{
    for (auto* in : inputs)
        if (in != nullptr && ! in->hasProcessed())
            return false;
    return true;
}

void SummingDSPAdapter::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    const auto state = summingNode != nullptr ? summingNode->refreshGainsFromParameters() : SorvelSummingNode::MixState {};
    const int rampSteps = (int) std::floor (0.02 * info.sampleRate);

    for (int i = 0; i < maxInputs; ++i)
    {
        const bool known = summingNode != nullptr && i < (int) inputs.size();
        const auto k = (size_t) i;
        inputGains[k].reset (rampSteps);
        inputPanLefts[k].reset (rampSteps);
        inputPanRights[k].reset (rampSteps);
        inputGains[k].setCurrentAndTargetValue (known ? state.gainLinear[k] : 1.0f);
        inputPanLefts[k].setCurrentAndTargetValue (known ? state.panLeft[k] : 1.0f);
        inputPanRights[k].setCurrentAndTargetValue (known ? state.panRight[k] : 1.0f);
    }

    autoGain.reset (rampSteps);
    autoGain.setCurrentAndTargetValue (1.0f);
    outputGain.reset (rampSteps);
    outputGain.setCurrentAndTargetValue (summingNode != nullptr ? state.outputGainLinear : 1.0f);

    aligned.prepare (inputs, info.blockSize);
}

void SummingDSPAdapter::process (ProcessContext& context)
{
    auto out = context.buffers.audio;
    out.clear();
    context.buffers.midi.clear();

    if (summingNode == nullptr || inputs.empty())
        return;

    const auto state = summingNode->refreshGainsFromParameters();
    const int n = (int) context.numSamples;
    const int outChannels = (int) out.getNumChannels();
    aligned.alignBlock (n);

    int heard = 0;
    for (int j = 0; j < juce::jmin ((int) inputs.size(), maxInputs); ++j)
    {
        if (inputs[(size_t) j] == nullptr)
            continue;

        const auto k = (size_t) j;
        auto& g = inputGains[k];
        auto& l = inputPanLefts[k];
        auto& r = inputPanRights[k];
        setSummingTarget (g, state.gainLinear[k]);
        setSummingTarget (l, state.panLeft[k]);
        setSummingTarget (r, state.panRight[k]);

        if (! state.isHeard (j))
        {
            g.skip (n); l.skip (n); r.skip (n);
            continue;
        }

        const auto src = aligned.read (j, n);
        const int f = (int) src.getNumFrames();
        const int srcChannels = (int) src.getNumChannels();
        if (f <= 0 || srcChannels <= 0)
            continue;

        const bool mono = srcChannels == 1;
        const int channels = mono ? outChannels : juce::jmin (outChannels, srcChannels);

        for (int s = 0; s < f; ++s)
        {
            const float gain = g.getNextValue();
            const float left = gain * l.getNextValue();
            const float right = gain * r.getNextValue();

            for (int c = 0; c < channels; ++c)
            {
                const float x = src.getChannel ((uint32_t) (mono ? 0 : c))[s];
                out.getChannel ((uint32_t) c)[s] += (c == 0 ? left : right) * x;
            }
        }

        ++heard;
        if (f < n) { g.skip (n - f); l.skip (n - f); r.skip (n - f); }
    }

    setSummingTarget (autoGain, state.autoGainActive && heard > 1 ? 1.0f / std::sqrt ((float) heard) : 1.0f);
    setSummingTarget (outputGain, state.outputGainLinear);

    for (int s = 0; s < n; ++s)
    {
        const float factor = autoGain.getNextValue() * outputGain.getNextValue();
        if (factor != 1.0f)
            for (int c = 0; c < outChannels; ++c)
                out.getChannel ((uint32_t) c)[s] *= factor;
    }
}

} // namespace SorvelNodes
