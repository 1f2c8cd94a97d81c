#pragma once

#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class GraphGenerationManager;
namespace SorvelNodes { class SorvelProcessingCore; class SorvelGraphNode; }

/**
    One built engine playback graph (GraphGenerationManager::Generation): the
    processing cores by node id, the engine nodes, the connection snapshot,
    the tap fan-out node, and the prepared graph that the audio thread plays.

    Owned only through shared pointers in the manager's lists (and by whoever
    built it until it is published); the live and staged slots and the
    hazard-pointer manager hold plain pointers. The reader counter and the
    retiring flag are shared so that nodes can hold weak references to them.

    Reader protocol: a node's audio-thread call increments readerCount
    (sequentially consistent), fences and reads the retiring flag again,
    skipping its work when it is set; the retiring side sets the flags first,
    fences, then reads the counter. Either side sees the other.
*/
class GraphGeneration
{
public:
    using Connection = ConnectionManager::NodeConnection;

    /** Lifecycle states. */
    enum State : int32_t
    {
        Built = 0,
        Live = 1,         ///< swapped in or committed (live, current or both)
        Staged = 2,       ///< published, not yet live
        Swapping = 3,     ///< being exchanged into the live slot
        Retired = 4,      ///< retired or retained
        Parked = 5,       ///< parked in a fallback retire slot
        Collected = 6     ///< collected for destruction
    };

    /** Reader polls of one drain and their spacing (100 × 10 ms). */
    static constexpr int drainPolls = 100;
    static constexpr int drainPollIntervalMs = 10;

    GraphGeneration();
    ~GraphGeneration();

    //==============================================================================
    std::unordered_map<uint32_t, std::shared_ptr<SorvelNodes::SorvelProcessingCore>> processingCores;
    std::vector<audioengine::graph::Node*> engineNodes;
    std::vector<audioengine::graph::Node*> extraNodes;
    SorvelNodes::SorvelGraphNode* edgeNode = nullptr;
    std::vector<Connection> connectionSnapshot;
    std::shared_ptr<audioengine::graph::Node> tapFanoutOwner;
    audioengine::graph::Node* tapFanoutNode = nullptr;

    /** The prepared engine graph this generation plays (owns its node tree). */
    std::unique_ptr<audioengine::graph::NodeGraph> preparedGraph;

    /** Ids of the graph's nodes this generation uses (their registry holders are
        released when the last generation that uses them is destroyed). */
    std::vector<uint32_t> graphNodeIds;

    /** The nodes whose signal reaches the generation's output (the output
        included); null until the build attaches it. */
    std::shared_ptr<const std::unordered_set<uint32_t>> activePathSet;

    uint64_t id = 0;
    int64_t publishedAt = 0;
    std::atomic<bool> invalidated { false };
    std::atomic<int32_t> state { Built };
    std::atomic<bool> reclaimable { false };
    GraphGenerationManager* owner = nullptr;
    std::shared_ptr<std::atomic<int>> readerCount;
    std::shared_ptr<std::atomic<bool>> retiring;

    //==============================================================================
    /** Sets the retiring flag and that of every node of the node lists and the edge node. */
    void markNodesRetiring();

    /** Marks the nodes retiring and waits (100 polls of 10 ms) for the readers to
        leave; true when none is left. A time-out logs a warning. Never on the audio thread. */
    bool drainReaders();

    /** A first wait (on the message thread, or elsewhere while the application
        runs), then drainReaders. True when no reader is left. */
    bool waitForReadersThenDrain();

    /** Detaches the nodes: on the message thread at once or through the deferred
        clean-up manager; on other threads through the owner's deferred node
        clean-up (or at once while the application shuts down). */
    void clearUnifiedNodeConnections();

    /** The current reader count (0 without a counter). */
    int getReaderCount() const noexcept { return readerCount != nullptr ? readerCount->load() : 0; }

    /** True when the generation uses the graph node with this id. */
    bool usesGraphNode (uint32_t nodeId) const noexcept;

private:
    bool pollReaders() const;

    JUCE_DECLARE_NON_COPYABLE (GraphGeneration)
};
