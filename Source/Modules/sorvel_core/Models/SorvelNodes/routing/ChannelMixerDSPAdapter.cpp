#include "ChannelMixerDSPAdapter.h"

#include <sorvel_core/utils/SorvelLogging.h>

#include <algorithm>
#include <cmath>

namespace SorvelNodes
{

ChannelMixerDSPAdapter::ChannelMixerDSPAdapter (std::vector<PinInput> pins, std::shared_ptr<SorvelChannelMixerNode> node)
    : pinInputs (std::move (pins)), mixerNode (std::move (node))
{
    for (auto& p : pinInputs)
        for (auto* s : p.sources)
            if (s != nullptr && std::find (uniqueInputs.begin(), uniqueInputs.end(), s) == uniqueInputs.end())
                uniqueInputs.push_back (s);
}

audioengine::graph::NodeProperties ChannelMixerDSPAdapter::getNodeProperties()
{
    audioengine::graph::NodeProperties props { true, false, 1, 0, 0 };
    for (auto* in : uniqueInputs)
    {
        const auto p = in->getNodeProperties();
        props.latencyNumSamples = juce::jmax (props.latencyNumSamples, p.latencyNumSamples);
        props.numberOfChannels = juce::jmax (props.numberOfChannels, p.numberOfChannels);
    }
    if (props.numberOfChannels < 3)
        props.numberOfChannels = 2;
    return props;
}

bool ChannelMixerDSPAdapter::isReadyToProcess()
{
    return std::all_of (uniqueInputs.begin(), uniqueInputs.end(), [] (auto* in) { return in->hasProcessed(); });
}

float ChannelMixerDSPAdapter::pinTarget (int pin) const noexcept
{
    if (mixerNode == nullptr)
        return 1.0f;
    const float g = mixerNode->getInputGainLinear (pin);
    return (g < 0.0f || std::isnan (g)) ? 1.0f : g;
}

void ChannelMixerDSPAdapter::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    for (int p = 0; p < maxPins; ++p)
    {
        pinGains[(size_t) p].reset ((int) std::floor (0.02 * info.sampleRate));
        pinGains[(size_t) p].setCurrentAndTargetValue (pinTarget (p));
    }
    unprocessedWarned.fill (false);
    aligned.prepare (uniqueInputs, info.blockSize);
}

void ChannelMixerDSPAdapter::process (ProcessContext& context)
{
    auto out = context.buffers.audio;
    out.clear();
    context.buffers.midi.clear();

    if (mixerNode == nullptr || pinInputs.empty())
        return;

    const int n = (int) context.numSamples;
    const int outChannels = (int) out.getNumChannels();
    const bool bypassed = mixerNode->isBypassed();
    aligned.alignBlock (n);

    for (auto& entry : pinInputs)
    {
        if (entry.sources.empty() || entry.pin < 0 || entry.pin >= maxPins)
            continue;

        auto& ramp = pinGains[(size_t) entry.pin];
        const float target = bypassed ? 1.0f : pinTarget (entry.pin);
        if (! juce::approximatelyEqual (ramp.getTargetValue(), target))
            ramp.setTargetValue (target);

        if (ramp.getCurrentValue() < 1.0e-4f && target < 1.0e-4f)
            continue;

        for (auto* source : entry.sources)
        {
            if (source == nullptr)
                continue;

            if (! source->hasProcessed())
            {
                if (! unprocessedWarned[(size_t) entry.pin])
                {
                    unprocessedWarned[(size_t) entry.pin] = true;
                    sorvel::logLine (sorvel::LogLevelWarn, "ChannelMixerDSPAdapter",
                                                 "ChannelMixer skipped unprocessed input on pin " + juce::String (entry.pin));
                }
                continue;
            }

            const auto index = (int) std::distance (uniqueInputs.begin(), std::find (uniqueInputs.begin(), uniqueInputs.end(), source));
            const auto src = aligned.read (index, n);
            const int f = (int) src.getNumFrames();
            const int srcChannels = (int) src.getNumChannels();
            if (f <= 0 || srcChannels <= 0)
                continue;

            // Every source of a pin starts from the same ramp position.
            auto w = ramp;
            const bool spread = srcChannels == 1 && outChannels > 1;
            const int channels = spread ? outChannels : juce::jmin (outChannels, srcChannels);

            for (int s = 0; s < f; ++s)
            {
                const float gain = w.getNextValue();
                for (int c = 0; c < channels; ++c)
                    out.getChannel ((uint32_t) c)[s] += gain * src.getChannel ((uint32_t) (spread ? 0 : c))[s];
            }
        }

        ramp.skip (n);
    }
}

} // namespace SorvelNodes
