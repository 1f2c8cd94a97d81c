#pragma once

#include <audio_engine/audio_engine.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace sorvel::engine_bridge::internal
{
/**
    The source of an insert-mode render: an engine node without inputs that
    plays the block its caller published last. The caller (the unified graph
    builder) publishes one block per processed block; the two sides meet in a
    triple buffer whose only shared index is exchanged atomically, so neither
    side waits and the publisher never touches the slot being read.

    A publish without a buffer, or with a frame count outside 1 … maxFrames,
    makes the next block silent. A process call without a publish before it
    takes back the slot read the time before last, so without publications
    the output alternates between the last two blocks read.

    Threads: one publisher thread and one player thread. Nothing allocates
    after construction except prepareToPlay for blocks above maxFrames.
*/
class BufferSourceNode : public audioengine::graph::Node
{
public:
    static constexpr int maxSupportedChannels = 16;
    static constexpr int defaultChannels = 2;
    static constexpr int maxFrames = 8192;

    /** A channel count of 0 or less means defaultChannels; above maxSupportedChannels is capped. */
    BufferSourceNode (int requestedChannels, uint64_t nodeId);
    ~BufferSourceNode() override;

    /** Publisher side: copies up to the node's channels of `source` (may be null)
        over `numFrames` frames into the free slot and hands it to the player. */
    void publish (const juce::AudioBuffer<float>* source, int numFrames, double sampleRate) noexcept;

    /** The place a builder keeps its pointer to this node: the node sets it and
        clears it again when it is destroyed (the graph that owns the node may
        end before the builder that publishes into it). */
    using Registration = std::shared_ptr<std::atomic<BufferSourceNode*>>;
    void registerIn (Registration place) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int64_t getConsumeCount() const noexcept { return consumeCount.load(); }
    int64_t getConsumedWithDataCount() const noexcept { return consumedWithData.load(); }

    /** Blocks that carried published audio, across every buffer source of the process. */
    static uint32_t getDeliveredBlockCount() noexcept;

    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;
    audioengine::graph::NodeProperties getNodeProperties() override;
    bool isReadyToProcess() override { return true; }
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;

private:
    struct Slot
    {
        juce::AudioBuffer<float> audio;
        std::atomic<int> frames { 0 };
        std::atomic<double> sampleRate { 0.0 };
        std::atomic<bool> hasData { false };
    };

    const int numChannels;
    const uint64_t ownNodeId;
    int blockSize = 512;
    juce::AudioBuffer<float> output;
    std::array<Slot, 3> slots;
    int writeIndex = 0;
    std::atomic<int> readyIndex { 1 };
    int readIndex = 2;
    std::atomic<int64_t> consumeCount { 0 };
    std::atomic<int64_t> consumedWithData { 0 };
    Registration registration;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferSourceNode)
};
} // namespace sorvel::engine_bridge::internal
