#pragma once

#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>
#include <sorvel_core/Models/NodeGraph/GraphBuildSnapshot.h>
#include <sorvel_core/Models/NodeGraph/GraphClock.h>
#include <sorvel_core/Models/NodeGraph/NodeInfo.h>
#include <sorvel_core/Models/NodeGraph/ProcessingCoreRegistry.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class SorvelNodeGraph;
namespace SorvelNodes { class SorvelProcessingCore; }

/**
    The store of nodes inside one SorvelNodeGraph: live node objects by id,
    one NodeInfo per known id (placeholders included), removed nodes waiting
    for deletion, the active output id, the id counters and the per-node marks.

    Removed nodes are retired, never deleted on the spot: the audio engine may
    still touch them. A retired node records how many engine-side holders it
    had; the generation code releases those holders when the generation that
    used the node is retired (releaseRetiredNodeHolders), and the next purge
    after the grace time deletes it.

    Locks: the graph's node lock (shared with the connection manager) guards
    maps, counters and marks; retiredNodesLock guards the retired list only
    and is always taken after the node lock; activePathMutex guards the
    active-path history. On the message thread getNode, getAllNodeIds and
    findInputNode only try the node lock and report "nothing" when it is busy.
*/
class NodeRegistry
{
public:
    using NodePtr = std::shared_ptr<SorvelNodes::SorvelNode>;
    using ActivePathSet = std::unordered_set<uint32_t>;

    /** One retired node: the reference that keeps it alive, its engine-side
        holders and when it was retired. */
    struct NodeLifecycleTracker
    {
        NodePtr node;
        uint32_t nodeId = 0;
        std::atomic<int32_t> references { 0 };
        int64_t retiredAtMs = 0;
    };

    /** An unreferenced retired node lives at least this long. */
    static constexpr int64_t retireGraceMs = 2000;
    /** ... and this long while the audio callback runs (extended grace). */
    static constexpr int64_t extendedRetireGraceMs = 30000;
    /** A still-referenced node is reported at most once per this interval. */
    static constexpr int stillReferencedWarningIntervalMs = 30000;

    NodeRegistry (juce::CriticalSection& nodeLock, SorvelNodeGraph& graph, ConnectionManager& connections,
                  const sorvel::IGraphClock& clock = sorvel::SystemGraphClock::instance());
    ~NodeRegistry();

    /** Replaces the clock for grace times (tests). Call before nodes are retired. */
    void setClock (const sorvel::IGraphClock& newClock) noexcept { clock = &newClock; }

    //==============================================================================
    // Lookups (a miss gives null, empty or false).
    SorvelNodes::SorvelNode* getNode (uint32_t nodeId) const;          ///< message thread: try-lock
    SorvelNodes::SorvelNode* tryGetNode (uint32_t nodeId) const;       ///< try-lock on every thread
    NodePtr tryGetNodeShared (uint32_t nodeId) const;
    SorvelNodes::SorvelNode* getNodeLocked (uint32_t nodeId) const;
    NodePtr getNodeShared (uint32_t nodeId) const;
    SorvelNodes::SorvelAudioNode* getAudioNode (uint32_t nodeId) const;
    SorvelNodes::SorvelNode* getVisualNode (uint32_t nodeId) const;
    bool hasNode (uint32_t nodeId) const;
    bool hasLiveNodes() const;

    /** Pointer into the map; valid while the caller holds the node lock. */
    const NodeInfo* getNodeInfo (uint32_t nodeId) const;
    juce::Array<NodeInfo> getAllNodeInfos() const;
    std::map<uint32_t, NodeInfo> copyNodeInfoMap() const;
    juce::Array<uint32_t> getAllNodeIds() const;                       ///< message thread: try-lock
    int getNodeCount() const;                                          ///< NodeInfo records

    /** Live node count, then NodeInfo count. */
    std::pair<int, int> getNodeCounts() const;

    std::optional<uint32_t> findNodeByType (const juce::String& type) const;
    bool hasNodeOfType (const juce::String& type) const;
    bool nodeHasType (uint32_t nodeId, const juce::String& type) const;
    std::unordered_set<uint32_t> getOutputNodeIds() const;

    /** Calls fn for every live audio node in id order, under the node lock. */
    void forEachAudioNode (const std::function<void (uint32_t, SorvelNodes::SorvelAudioNode&)>& fn) const;

    //==============================================================================
    // Changes.
    /** Adds a live node with its record; false (nothing changed) when the id is live. */
    bool insertNode (const NodePtr& node, const NodeInfo& info);

    /** Adds a record alone; false when the id has a record or a live node. */
    bool insertNodeInfoOnly (const NodeInfo& info);

    /** Registers a live node for the built-in suites; a missing record is made
        with the name "TestableNodeForTests". */
    bool registerNode (const NodePtr& node);

    void eraseNodeInfo (uint32_t nodeId);

    /** Stores the name; true when it changed. */
    bool setNodeDisplayName (uint32_t nodeId, const juce::String& name);
    bool setNodePosition (uint32_t nodeId, juce::Point<double> position);
    bool setNodeSize (uint32_t nodeId, juce::Point<double> size);
    bool setNodeZOrder (uint32_t nodeId, int32_t zOrder);
    bool setNodeInfoCustomData (uint32_t nodeId, const juce::var& data);

    uint32_t allocateNodeId();
    void raiseNextNodeId (uint32_t atLeast);
    uint32_t peekNextNodeId() const;

    uint32_t getActiveOutputNodeId() const;
    void setActiveOutputNodeId (uint32_t nodeId);
    void setActiveOutputNodeIdIfUnset (uint32_t nodeId);
    void clearActiveOutputNodeId();

    void markPendingRemoval (uint32_t nodeId);
    bool isPendingRemoval (uint32_t nodeId) const;

    /** Marks the direct destinations of the node's connections stale. */
    void markNodeAndDownstreamDirty (uint32_t nodeId, const std::vector<ConnectionManager::NodeConnection>& connections);
    void clearAllDirty();
    int getDirtyNodeCount() const;

    /** Empties the records, marks and snapshots (graph clearing). Caller holds the node lock. */
    void clearNodeInfoAndMarks();

    //==============================================================================
    // Retirement.
    /** Moves a live node into the retired list with its engine-side holders
        (one for an engine node still in use, one for an active generation).
        False for an id without a live node. */
    bool retireNode (uint32_t nodeId, bool engineNodeInUse, bool generationActive, bool& wasActiveOutput);

    /** Retires every live node without holders. Caller holds the node lock. */
    void retireAllNodes();

    /** The generation that used the node was retired: its holders are gone,
        so the next purge past the grace time deletes the node. True when a
        retired node with that id was found. Any thread but the audio thread. */
    bool releaseRetiredNodeHolders (uint32_t nodeId);

    /** Deletes retired nodes whose time has come; the number deleted. Nodes
        are destroyed on the calling thread, never on the audio thread. */
    int purgeRetiredNodes (bool extendedGrace);

    /** Lets every unreferenced retired node go at the next ordinary purge. */
    void expireRetiredGracePeriods();

    int getRetiredNodeCount() const;

    //==============================================================================
    // Active path of the current generation.
    void keepActivePathSet (std::shared_ptr<const ActivePathSet> set);
    std::shared_ptr<const ActivePathSet> getCurrentActivePathSet() const;

    //==============================================================================
    // Build snapshot.
    using GraphBuildSnapshot = ::GraphBuildSnapshot;

    /** Copies every record with its live node's figures, the connections and
        the active output node, in one pass under the node lock. */
    GraphBuildSnapshot createGraphBuildSnapshot() const;

    //==============================================================================
    // Unified builds.
    /** The one processing core per node id that every rebuild reuses. */
    ProcessingCoreRegistry& getProcessingCoreRegistry() noexcept { return processingCoreRegistry; }

    /** An id for an engine node that stands for no graph node: 0xBFC00000 with
        the low 20 bits of an atomic counter. Any thread. */
    uint32_t allocateUnifiedNodeId() noexcept
    {
        return 0xBFC00000u | ((engineNodeIdCounter.fetch_add (1) + 1u) & 0xFFFFFu);
    }

private:
    bool onMessageThread() const;

    juce::CriticalSection& nodeLock;
    SorvelNodeGraph& graph;
    ConnectionManager& connections;
    const sorvel::IGraphClock* clock;

    std::map<uint32_t, NodePtr> unifiedNodeMap;
    std::map<uint32_t, NodeInfo> nodeInfoMap;

    juce::CriticalSection retiredNodesLock;
    std::vector<std::shared_ptr<NodeLifecycleTracker>> retiredNodes;

    uint32_t nextNodeId = 100;
    std::atomic<uint32_t> engineNodeIdCounter { 0 };
    ProcessingCoreRegistry processingCoreRegistry;
    uint32_t activeOutputNodeId = 0;
    std::set<uint32_t> pendingRemovalIds;
    std::set<uint32_t> dirtyNodeIds;
    std::unordered_map<uint32_t, bool> bypassSnapshot;
    bool bypassSnapshotActive = false;
    std::atomic<bool> notifyGuard { false };

    std::atomic<bool> activePathHistoryClosed { false };
    std::shared_ptr<const ActivePathSet> currentActivePath;
    std::vector<std::shared_ptr<const ActivePathSet>> activePathHistory;
    mutable std::mutex activePathMutex;

    JUCE_DECLARE_NON_COPYABLE (NodeRegistry)
};
