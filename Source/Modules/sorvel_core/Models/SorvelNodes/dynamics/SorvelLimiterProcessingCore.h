#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelLimiterNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the limiter: runs a SorvelLimiterNode on each
    block, in place, over up to 64 channels, with the dry/wet stage around
    it (delayed by the limiter's latency).

    setParameterValue passes values on unclamped (adapter and node each keep
    their own range); syncParametersToNode limits them first, the switches as
    0 or 1. A node that cannot prepare fails the core's preparation.

    Once the core knows the width of its input (setNumChannels, or the
    preparation that names it), the node is prepared for that many channels,
    so True Peak above 8 channels is refused there and the build fails with
    the limiter and the reason named (getPreparationFailure), instead of a
    render that limits sample peaks only.
*/
class SorvelLimiterProcessingCore : public SorvelDelegatingProcessingCore<SorvelLimiterNode>
{
public:
    explicit SorvelLimiterProcessingCore (int32_t nodeId);

    /** The limiter's parameters followed by "mix". */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Stores the value and sets it on the node, both unchanged. */
    void setParameterValue (const juce::String& id, float value) override;

    /** Pushes ceiling, release, attack, knee, autoGain, truePeak and mix, each limited to its range. */
    void syncParametersToNode() override;

    /** Takes the channel count first, then prepares as without it. */
    bool prepareProcessing (double sampleRate, int blockSize, int numChannels) override;

    /** Prepares the node; a refusal of True Peak for too many channels is
        kept as the preparation failure. */
    bool prepareProcessing (double sampleRate, int blockSize) override;

    /** "True Peak supports at most 8 channels; the input has N" after that
        refusal, else empty. */
    juce::String getPreparationFailure() const override { return preparationFailure; }

    /** Also marks the count as known, so the node is prepared for it. */
    void setNumChannels (int count) override;

    juce::String getName() const override { return "Limiter"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelLimiterNode::maxChannels; }

protected:
    std::shared_ptr<SorvelLimiterNode> createNode() override { return std::make_shared<SorvelLimiterNode> (getNodeId()); }
    void processNodeBuffer (SorvelLimiterNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }

    /** Gives the node the core's channel count once it is known. */
    void configureNodeChannels (SorvelLimiterNode& node) override;

private:
    bool channelCountKnown = false;
    juce::String preparationFailure;
};

} // namespace SorvelNodes
