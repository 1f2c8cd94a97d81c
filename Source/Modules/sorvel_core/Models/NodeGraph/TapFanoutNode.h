#pragma once

#include "GenerationGuardedNode.h"

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapProcessingCore.h>

#include <audio_engine/audio_engine.h>

#include <array>
#include <memory>
#include <vector>

namespace sorvel::graph
{

/**
    The top of a built graph that has analysis taps: passes its input's
    signal through untouched and, in the same block, feeds every tap core of
    the graph.

    Taps are sinks: a core only ever sees a copy of the signal in this node's
    own buffers, never the output, and a core that throws is skipped for the
    block. So the audio path renders sample-identical with or without taps,
    and a failing tap leaves only its own snapshot stale.

    A branch is fed from the graph nodes its connections resolved to (each
    tap channel from one source node's channel; a source that has not
    processed this block gives zeros), or, when it has no resolved source,
    with silence so that it still reports.

    Threads: construction and prepareToPlay on the building thread (they
    allocate); process on the audio thread: no allocation, no lock.
*/
class TapFanoutNode final : public audioengine::graph::Node,
                            public GenerationGuardedNode
{
public:
    static constexpr int maxTapChannels = SorvelNodes::SorvelTapParameters::maxChannels;
    static constexpr uint64_t nodeIdBase = 0xBFAD000000000000ull;

    /** One tap channel's source: a node of the built graph and its channel. */
    struct SourceSlot
    {
        audioengine::graph::Node* source = nullptr;
        int channel = 0;
        bool resolved = false;
        bool readsInputSource = false;
    };

    /** One tap fed by this node. */
    struct Branch
    {
        std::shared_ptr<SorvelNodes::SorvelTapProcessingCore> core;
        bool wholeBlock = false;
        bool usesResolvedSources = false;
        std::array<SourceSlot, maxTapChannels> slots {};
        int channelCount = 0;
    };

    TapFanoutNode (std::unique_ptr<audioengine::graph::Node> input, std::vector<Branch> branches, uint64_t nodeId);
    ~TapFanoutNode() override;

    /** nodeIdBase ORed with the low 32 bits of a process-wide counter. */
    static uint64_t makeNodeId() noexcept;

    audioengine::graph::Node* getInput() const noexcept { return input.get(); }
    const std::vector<Branch>& getBranches() const noexcept { return branches; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override { return directInputs; }
    bool isReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    void feedResolvedBranch (Branch& branch, int numFrames) noexcept;
    void feedCopy (Branch& branch, const audioengine::buffer::ChannelArrayView<float>& signal, int channels, int numFrames) noexcept;
    static void runCore (SorvelNodes::SorvelTapProcessingCore& core, const audioengine::buffer::ChannelArrayView<float>& view) noexcept;

    std::unique_ptr<audioengine::graph::Node> input;
    std::vector<Branch> branches;
    const uint64_t ownNodeId;
    audioengine::buffer::ChannelArrayBuffer<float> tapBuffer;
    std::vector<audioengine::graph::Node*> directInputs;
};

} // namespace sorvel::graph
