#pragma once

#include <audio_engine/audio_engine.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/**
    Keeps a bare pass-through safe when no proper graph can be built (no
    usable generation): forwards its owned source into the output, a mono
    source into the first two channels, and outputs silence when the source
    is missing or throws. It reports 1 … 64 channels and never a latency.

    Threads: prepareToPlay sizes the scratch buffer off the audio thread;
    process runs on the audio thread without allocation or lock.
*/
class RobustForwardingBridgeNode : public audioengine::graph::Node
{
public:
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 192000.0;
    static constexpr int maxBlockSize = 8192, maxChannels = 64;

    /** Takes the source (may be null); targetChannels is what the output should carry. */
    RobustForwardingBridgeNode (std::unique_ptr<audioengine::graph::Node> source, int targetChannels, uint32_t graphNodeId);

    audioengine::graph::Node* getSourceNode() const noexcept { return source.get(); }
    double getPreparedSampleRate() const noexcept { return sampleRate; }
    int getPreparedBlockSize() const noexcept { return blockSize; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    std::unique_ptr<audioengine::graph::Node> source;
    const int targetChannels;
    const uint64_t ownNodeId;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioBuffer<float> scratch;
};
