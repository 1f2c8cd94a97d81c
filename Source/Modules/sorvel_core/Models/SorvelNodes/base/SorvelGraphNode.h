#pragma once

#include "GenerationGuard.h"
#include "SorvelProcessingCore.h"

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace SorvelNodes
{

/**
    The node of the engine's playback graph that runs one processing core.

    The graph builder creates one per core, wires its inputs after the build
    (propagateUnifiedNodeInputs, propagateResolvedExtraInputs), stamps it with
    its graph generation and retires it with that generation. Each block it
    pulls its single input into its own output, lets the core process in
    place (or from the input into the output for out-of-place cores), and
    refuses all work once its generation is being destroyed.

    Threads: wiring runs on the graph-building thread and must be complete
    before the generation plays; process, isReadyToProcess and
    getDirectInputNodes run on the processing thread (process takes no lock
    and allocates nothing); prepareToPlay holds the core for a structural
    change and waits for a running block.
*/
class SorvelGraphNode : public audioengine::graph::Node
{
public:
    /** Throws std::invalid_argument for a null or unusable core. */
    SorvelGraphNode (std::shared_ptr<SorvelProcessingCore> core, uint64_t nodeId);
    ~SorvelGraphNode() override;

    /** The core, or empty when it is gone. */
    std::shared_ptr<SorvelProcessingCore> getProcessingCore() const;

    /** The channel cap of this wrapper, decided by the core's type name. */
    int getMaxChannels() const noexcept { return maxChannels; }

    /** True when wiring saw an input wider than the cap: its extra channels
        cannot pass this node. The graph builder should refuse such a render. */
    bool hasTruncatedInput() const noexcept { return truncatedInput.load(); }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

    GenerationGuard createGenerationGuard() const noexcept { return GenerationGuard (generationReaders.load(), destroying); }

    /** The cap for a core type name (2 without a core). */
    static int channelCapForCoreName (const juce::String& coreName);

    /** Written by the render pipeline. */
    std::atomic<uint64_t> generation { 0 };
    std::atomic<std::atomic<int>*> generationReaders { nullptr };
    std::atomic<bool> destroying { false };

private:
    friend void propagateUnifiedNodeInputs (SorvelGraphNode&, const std::vector<audioengine::graph::Node*>&);
    friend void propagateResolvedExtraInputs (SorvelGraphNode&, audioengine::graph::Node*);

    struct InputConnection
    {
        audioengine::graph::Node* source = nullptr;
        int numChannels = 0;
        bool hasAudio = false;
        bool hasMidi = false;
    };

    std::shared_ptr<SorvelProcessingCore> core;
    const uint64_t nodeId;
    std::vector<audioengine::graph::Node*> inputs;
    std::vector<audioengine::graph::Node*> extraInputs;
    std::atomic<int> resolvedInputChannels { 0 }, resolvedOutputChannels { 0 };
    std::atomic<bool> channelsResolved { false };
    int maxChannels = 2;
    std::atomic<bool> truncatedInput { false };
    mutable std::mutex wiringLock;
    std::vector<InputConnection> inputConnections;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelGraphNode)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelGraphNode)
};

/** Wires the inputs a build resolved for node, resolves its channel counts and
    hands the inputs to its core. Graph-building thread. */
void propagateUnifiedNodeInputs (SorvelGraphNode& node, const std::vector<audioengine::graph::Node*>& inputs);

/** Adds one input resolved after the build (ignored when null or already wired). */
void propagateResolvedExtraInputs (SorvelGraphNode& node, audioengine::graph::Node* input);

} // namespace SorvelNodes
