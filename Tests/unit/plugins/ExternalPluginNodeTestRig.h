#pragma once

// Shared rigs of the hosted plug-in node suites: a node built around a mock,
// a graph that runs it, a core driven block by block, and signal measures.

#include "ExternalPluginTestDoubles.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/Models/SorvelNodes/plugin/ExternalPluginProcessingCore.h>

#include <cmath>

namespace SorvelTests
{

using SorvelNodes::SorvelExternalPluginNode;

/** A node (id) hosting mock, not yet prepared. */
inline std::unique_ptr<SorvelExternalPluginNode> makeNodeWith (uint32_t id, std::unique_ptr<juce::AudioPluginInstance> mock)
{
    auto node = std::make_unique<SorvelExternalPluginNode> (id, juce::PluginDescription());
    if (mock != nullptr)
        node->injectTestPluginInstance (std::move (mock));
    return node;
}

inline std::unique_ptr<MockLatencyPlugin> makeMock (float gain, int latency,
                                                    const juce::AudioChannelSet& channels = juce::AudioChannelSet::stereo())
{
    auto mock = std::make_unique<MockLatencyPlugin> (channels);
    mock->setGain (gain);
    mock->setLatency (latency);
    return mock;
}

inline float rmsOf (const audioengine::buffer::ChannelArrayView<float>& block)
{
    double sum = 0.0;
    size_t count = 0;
    for (uint32_t c = 0; c < block.getNumChannels(); ++c)
        for (uint32_t i = 0; i < block.getNumFrames(); ++i, ++count)
            sum += (double) block.getChannel (c)[i] * block.getChannel (c)[i];
    return count > 0 ? (float) std::sqrt (sum / (double) count) : 0.0f;
}

/** Largest |out − factor × input delayed by delay| over the block just run by rig. */
template <typename Rig>
float largestErrorAgainstInput (const Rig& rig, double rate, float factor, int delay = 0, double frequency = 1000.0)
{
    float worst = 0.0f;
    const int64_t blockStart = rig.position - rig.blockSize;

    for (uint32_t c = 0; c < rig.view.getNumChannels(); ++c)
        for (int i = 0; i < rig.blockSize; ++i)
        {
            const int64_t source = blockStart + i - delay;
            const float expected = source >= 0 ? factor * sorvel::tests::SineSourceNode::valueAt (frequency, rate, source, (int) c) : 0.0f;
            worst = juce::jmax (worst, std::abs (rig.view.getChannel (c)[i] - expected));
        }

    return worst;
}

/** Drives a processing core over sine blocks as the render graph would. */
struct CoreBlockRig
{
    CoreBlockRig (int channels, int block, double rate) : numChannels (channels), blockSize (block), sampleRate (rate),
                                                          buffer (channels, block) {}

    const audioengine::buffer::ChannelArrayView<float>& runBlock (SorvelNodes::ExternalPluginProcessingCore& core)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, sorvel::tests::SineSourceNode::valueAt (1000.0, sampleRate, position + i, c));

        view = audioengine::buffer::toView (buffer);
        core.processBuffer (view);
        position += blockSize;
        return view;
    }

    int numChannels, blockSize;
    double sampleRate;
    juce::AudioBuffer<float> buffer;
    audioengine::buffer::ChannelArrayView<float> view;
    int64_t position = 0;
};

} // namespace SorvelTests
