#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>
#include "SorvelAlgorithmicReverbNode.h"

namespace SorvelNodes
{

/**
    The real-time half of the algorithmic reverb. Its parameters are in its
    own units (seconds and 0 … 1 fractions; "mix" defaults to 0.5) while the
    node works in percent and milliseconds: setters convert on the way to the
    node, and scaled links bring the node's values back.

    It runs the node on 2 … 8 channels without the delegating core's dry/wet
    stage (the node mixes by itself), switches the node's silence skip off so
    rendered tails are computed in full, and measures the block RMS it
    produced (getOutputLevel).
*/
class SorvelAlgorithmicReverbProcessingCore : public SorvelDelegatingProcessingCore<SorvelAlgorithmicReverbNode>
{
public:
    using Parameters = SorvelAlgorithmicReverbParameters;

    explicit SorvelAlgorithmicReverbProcessingCore (int32_t nodeId);
    ~SorvelAlgorithmicReverbProcessingCore() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() { return Parameters::createCoreLayout(); }

    void setAlgorithm (float index);
    void setDecayTime (float seconds);
    void setDamping (float fraction);
    void setDiffusion (float fraction);
    void setWidth (float fraction);
    void setPreDelay (float seconds);
    void setModulation (float fraction);
    void setBassDecay (float multiplier);
    void setMix (float wetFraction);

    float getDecayTime() const;
    float getDamping() const;
    float getDiffusion() const;
    float getWidth() const;
    float getPreDelay() const;
    float getModulation() const;
    float getBassDecay() const;
    float getMix() const;
    float getOutputLevel() const noexcept { return outputLevel; }

    /** max(prepared count, 2), at most 8. */
    int getNodeChannelCount() const noexcept;

    using SorvelDelegatingProcessingCore<SorvelAlgorithmicReverbNode>::prepareProcessing;
    /** Prepared channel count = channels within 1 … 8, then the usual preparation. */
    bool prepareProcessing (double sampleRate, int blockSize, int channels) override;
    void processBuffer (const AudioView& block) override;
    void setParameterValue (const juce::String& id, float value) override;
    /** Node values arrive in percent and milliseconds under the node's ids
        and go through the node-to-core links (a "pre_delay" of 30 becomes a
        "preDelay" of 0.03). */
    void setParameterFromNode (const juce::String& nodeParameterId, float nodeValue) override;
    float getParameterValue (const juce::String& id) const override;
    void syncParametersToNode() override;

    juce::String getName() const override { return "AlgorithmicReverb"; }
    int getNumInputChannels() const override { return -1; }
    int getNumOutputChannels() const override { return -1; }
    int getMaxChannels() const override { return SorvelAlgorithmicReverbNode::maxChannels; }
    int getMinimumChannelCount() const override { return 2; }

protected:
    std::shared_ptr<SorvelAlgorithmicReverbNode> createNode() override;
    void processNodeBuffer (SorvelAlgorithmicReverbNode& node, juce::AudioBuffer<float>& buffer) override { node.processAudioBuffer (buffer); }
    bool processesInPlace() const override { return true; }
    void processNodeBlock (SorvelAlgorithmicReverbNode& node, const AudioView& channels) override { node.processBlock (channels); }
    void configureNodeChannels (SorvelAlgorithmicReverbNode& node) override;
    bool onNodeAttached (SorvelAlgorithmicReverbNode& node) override;
    void processWithNode (const AudioView& block, int channelCount, SorvelAlgorithmicReverbNode& node) override;

private:
    /** Node id, core id and scale of every node parameter the core follows. */
    static const std::vector<SourceParameterMapping>& nodeToCoreLinks();
    void wireNode (SorvelAlgorithmicReverbNode& node);
    float adapterValue (const char* id) const;
    void store (const char* id, float value);

    float outputLevel = 0.0f;
};

} // namespace SorvelNodes
