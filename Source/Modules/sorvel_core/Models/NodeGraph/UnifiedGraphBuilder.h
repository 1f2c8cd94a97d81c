#pragma once

#include <sorvel_core/Models/NodeGraph/GraphBuildSnapshot.h>
#include <sorvel_core/Models/NodeGraph/TapFanoutNode.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuildSource.h>

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <memory>
#include <optional>

class SorvelNodeGraph;
class GraphGeneration;
class UnifiedSorvelChainAdapter;
namespace sorvel::engine_bridge::internal { class BufferSourceNode; }

/**
    Turns a snapshot of the node graph into one engine playback graph: a
    source node, the processing chain of the graph's nodes and a
    SorvelUnifiedOutputNode at the root, together with the generation that
    holds the chain's cores.

    The source is, in order: the caller's node (wrapped, never owned), a fresh
    BufferSourceNode in insert mode, or none, in which case the input node
    reads the graph's pass-through block (graphs without an audio session and
    offline clones). A live build that needs the session's edit source
    refuses with inputSourceMissing until that source exists.

    A build never falls back to silence: no route from an input to the
    output, a cycle, a chain the node chain refuses or a missing output all
    give no root and a message naming the reason; the graph's
    noRouteToOutput flag is raised for the first case.

    Every engine node the builder itself makes takes the id
    builderNodeIdBase | n, n counting from 0 for the builder's life.

    Threads: builds run on the message thread or a worker and hold the
    graph's rebuildGuardLock for the whole build; the insert-mode accessors
    may be called from any thread.
*/
class UnifiedGraphBuilder : public sorvel::IUnifiedGraphBuilder
{
public:
    static constexpr uint32_t builderNodeIdBase = 0xFFF00000u;
    static constexpr int maxInsertChannels = 16;

    /** A built graph: a root (null on failure, with the reason) and, when asked for, its generation. */
    struct Handle
    {
        std::unique_ptr<audioengine::graph::Node> root;
        std::shared_ptr<GraphGeneration> generation;
        juce::String error;
        bool noRoute = false;
        bool inputSourceMissing = false;
    };

    explicit UnifiedGraphBuilder (SorvelNodeGraph& graph);
    ~UnifiedGraphBuilder() override;

    std::unique_ptr<sorvel::GraphBuildResult> build (sorvel::IUnifiedGraphBuildSource& source) override;
    bool isInsertMode() const override { return insertMode.load(); }
    void setInsertMode (bool on) override { insertMode.store (on); }
    const juce::AudioBuffer<float>* getInsertModeBuffer() const override { return insertBuffer.load(); }
    void setInsertModeBuffer (const juce::AudioBuffer<float>* buffer, int numSamples, double sampleRate) override;

    /** A build over a fresh snapshot of the graph. */
    Handle buildUnifiedGraph (std::optional<uint32_t> outputNodeId, audioengine::graph::Node* externalSource, bool returnGeneration);

    /** A build over the given snapshot; publishes the generation unless returnGeneration is set. */
    Handle buildFromSnapshot (const GraphBuildSnapshot& snapshot, std::optional<uint32_t> outputNodeId,
                              audioengine::graph::Node* externalSource, bool returnGeneration);

    /** A build over the cores another generation already holds: no core is
        made, the new generation shares them, its connections and active path,
        and is returned unpublished with the root. */
    Handle buildFromGenerationCores (const GraphGeneration& source, uint32_t outputNodeId);

    /** The buffer source of the last insert-mode build (owned by that graph; null before one). */
    sorvel::engine_bridge::internal::BufferSourceNode* getActiveBufferSource() const noexcept { return activeBufferSource->load(); }

    /** The output node the last build chose; 0 when there was none. */
    uint32_t getLastOutputNodeId() const noexcept { return lastOutputNodeId.load(); }

    /** The channel count an insert-mode source gets: the widest node of the snapshot, 1..16. */
    static int insertChannelCount (const GraphBuildSnapshot& snapshot);

    /** True when the connections contain a cycle (Kahn's algorithm, no depth limit). */
    static bool containsCycle (const std::vector<ConnectionManager::NodeConnection>& connections);

    /** Why the snapshot has no playable route to the output (empty when it has one). */
    static juce::String findRouteProblem (const GraphBuildSnapshot& snapshot, uint32_t outputNodeId);

    /** The output a build uses: the requested one when it is an output node, else the active one, else the first output. 0: none. */
    static uint32_t resolveOutputNode (const GraphBuildSnapshot& snapshot, std::optional<uint32_t> requested);

private:
    /** The fan-out branches of the snapshot's taps, resolved against the built chain (empty without taps). */
    std::vector<sorvel::graph::TapFanoutNode::Branch> buildTapBranchesForChain (const GraphBuildSnapshot& snapshot, uint32_t outputId,
                                                                              const UnifiedSorvelChainAdapter& chain,
                                                                              audioengine::graph::Node* sourceNode);

    uint64_t nextBuilderNodeId() noexcept { return (uint64_t) (builderNodeIdBase | nextNodeId.fetch_add (1)); }

    SorvelNodeGraph& graph;
    std::atomic<uint32_t> nextNodeId { 0 };
    std::atomic<bool> insertMode { false };
    std::atomic<const juce::AudioBuffer<float>*> insertBuffer { nullptr };
    /** Set by the source node itself and cleared when that node is destroyed. */
    std::shared_ptr<std::atomic<sorvel::engine_bridge::internal::BufferSourceNode*>> activeBufferSource
        = std::make_shared<std::atomic<sorvel::engine_bridge::internal::BufferSourceNode*>> (nullptr);
    std::atomic<uint32_t> lastOutputNodeId { 0 };

    JUCE_DECLARE_NON_COPYABLE (UnifiedGraphBuilder)
};
