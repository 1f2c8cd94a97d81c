#pragma once

#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/output/OfflineRenderInputCore.h>

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class SorvelNodeGraph;

/** What one unified build reads: the graph, the generation's cores, the connections and the input. */
struct UnifiedGraphBuildRequest
{
    using CoreMap = std::unordered_map<uint32_t, std::shared_ptr<SorvelNodes::SorvelProcessingCore>>;

    uint32_t outputNodeId = 0;
    CoreMap cores;                                        ///< the generation's core map
    std::vector<ConnectionManager::NodeConnection> connections;
    audioengine::graph::Node* inputSource = nullptr;      ///< live or insert-mode input (not owned)
    bool forceInputPassthrough = false;                   ///< offline renders read the pass-through block
    int outputChannels = 2;
    double sampleRate = 48000.0;
    int blockSize = 512;

    /** The offline pass-through input block; all three outlive the built graph. */
    const SorvelNodes::OfflineRenderSourceBlock* passthroughBlock = nullptr;
    const std::atomic<int>* passthroughValidFrames = nullptr;
    const std::atomic<bool>* passthroughReady = nullptr;
};

/**
    The root of a built chain: owns the chosen output's engine node and every
    other engine node of the build (nodes refer to their inputs by plain
    pointer into this map), and forwards the root's output, a mono root into
    both channels of a stereo output.
*/
class UnifiedSorvelChainAdapter : public audioengine::graph::Node
{
public:
    using BuiltNodes = std::map<uint32_t, std::unique_ptr<audioengine::graph::Node>>;

    UnifiedSorvelChainAdapter (std::unique_ptr<audioengine::graph::Node> root, BuiltNodes built, uint64_t nodeId);
    ~UnifiedSorvelChainAdapter() override;

    audioengine::graph::Node* getRoot() const noexcept { return root.get(); }

    /** The engine node built for a graph node id (or a synthetic id), or null. */
    audioengine::graph::Node* getBuiltNode (uint32_t id) const;
    const BuiltNodes& getBuiltNodes() const noexcept { return builtNodes; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    BuiltNodes builtNodes;
    std::unique_ptr<audioengine::graph::Node> root;
    const uint64_t ownNodeId;
};

/** The outcome of a build: a root, or none with the reason. */
struct UnifiedGraphBuildResult
{
    std::unique_ptr<UnifiedSorvelChainAdapter> root;
    bool depthExceeded = false;
    bool inputSourceMissing = false;
    bool missingNode = false;
    juce::String error;          ///< empty on success

    bool succeeded() const noexcept { return root != nullptr && error.isEmpty(); }
};

/**
    Turns a node graph into one engine graph that ends in the chosen output:
    a SorvelGraphNode per node with a core, forwarders for the input, summing
    and channel-mixer adapters for fan-in nodes, one engine summing node in
    front of an ordinary node with several inputs, pass-through adapters for
    unavailable nodes and channel forwarders for splitter outputs.

    A build fails (no root, a message saying why) when the chain is deeper
    than maxDepth, when an input node has nothing to read, when a node the
    build needs is missing, or when any graph node would drop channels of a
    wider input: never a render that silently loses audio.

    Threads: the thread that builds the graph (message thread); it takes no
    graph-wide lock, only the registry's own look-ups.
*/
class UnifiedGraphBuildContext
{
public:
    static constexpr int maxDepth = 64;

    UnifiedGraphBuildContext (SorvelNodeGraph& graph, const UnifiedGraphBuildRequest& request);
    ~UnifiedGraphBuildContext();

    /** Builds the chain that ends in request.outputNodeId. */
    static UnifiedGraphBuildResult buildChain (SorvelNodeGraph& graph, const UnifiedGraphBuildRequest& request);

    /** The engine node for a node id, building its upstream first; null when
        it is already in builtNodes (take it from there) or cannot be built. */
    std::unique_ptr<audioengine::graph::Node> buildNode (uint32_t nodeId);
    audioengine::graph::Node* getOrBuildNode (uint32_t nodeId);
    audioengine::graph::Node* resolveInputEndpoint (uint32_t sourceId, int channel);
    audioengine::graph::Node* createChannelMaskingForwarder (uint32_t splitterId, int channel);
    bool isChannelSplitter (uint32_t nodeId);
    audioengine::graph::Node* createBandFanOut (uint32_t splitterId, int band);
    bool isBandSplitter (uint32_t nodeId);
    int bandOfPin (uint32_t splitterId, int sourceChannel, int sourcePin);

    std::shared_ptr<SorvelNodes::SorvelProcessingCore> findCore (uint32_t nodeId) const;

    UnifiedSorvelChainAdapter::BuiltNodes builtNodes;
    bool depthExceeded = false;
    bool inputSourceMissing = false;
    bool missingNode = false;

private:
    struct Endpoint { uint32_t source; int channel; };
    struct PinRecord { uint32_t source; int sourceChannel; int destChannel; int sourcePin; };

    std::vector<Endpoint> collectEndpoints (uint32_t nodeId);
    std::vector<uint32_t> distinctSourcesInOrder (uint32_t nodeId) const;
    std::unique_ptr<audioengine::graph::Node> buildUnavailable (uint32_t nodeId);
    std::unique_ptr<audioengine::graph::Node> buildInput (uint32_t nodeId);
    std::unique_ptr<audioengine::graph::Node> buildWithCore (uint32_t nodeId, std::shared_ptr<SorvelNodes::SorvelProcessingCore> core);
    std::unique_ptr<audioengine::graph::Node> buildWithoutCore (uint32_t nodeId);
    std::unique_ptr<audioengine::graph::Node> makeEngineSummingNode (std::vector<audioengine::graph::Node*> inputs);
    uint32_t storeSynthetic (std::unique_ptr<audioengine::graph::Node> node);
    juce::String entryState (uint32_t id) const;

    SorvelNodeGraph& graph;
    const UnifiedGraphBuildRequest& request;
    std::unordered_map<uint32_t, std::vector<uint32_t>> incomingSources;
    std::unordered_map<uint32_t, std::vector<PinRecord>> pinRecords;
    std::set<uint32_t> visiting;
    int depth = 0;
    std::map<uint32_t, bool> splitterMemo;
    std::map<std::pair<uint32_t, int>, audioengine::graph::Node*> channelForwarders;
    std::map<std::pair<uint32_t, int>, audioengine::graph::Node*> bandFanOuts;
};
