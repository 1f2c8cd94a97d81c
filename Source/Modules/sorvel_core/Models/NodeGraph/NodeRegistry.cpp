#include "NodeRegistry.h"

#include <sorvel_core/Models/NodeGraph/NodeTypeNames.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThrottledLogging.h>

using SorvelNodes::SorvelAudioNode;
using SorvelNodes::SorvelNode;

NodeRegistry::NodeRegistry (juce::CriticalSection& lock, SorvelNodeGraph& g, ConnectionManager& c, const sorvel::IGraphClock& clk)
    : nodeLock (lock), graph (g), connections (c), clock (&clk)
{
}

NodeRegistry::~NodeRegistry()
{
    activePathHistoryClosed.store (true);
    {
        const std::lock_guard<std::mutex> lg (activePathMutex);
        currentActivePath.reset();
        activePathHistory.clear();
    }
    // Retired nodes are released like any other shared pointers: whatever
    // still holds one elsewhere keeps it alive through its own reference.
}

bool NodeRegistry::onMessageThread() const
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

//==============================================================================
SorvelNode* NodeRegistry::getNode (uint32_t nodeId) const
{
    if (onMessageThread())
        return tryGetNode (nodeId);

    return getNodeLocked (nodeId);
}

SorvelNode* NodeRegistry::tryGetNode (uint32_t nodeId) const
{
    const juce::ScopedTryLock stl (nodeLock);
    if (! stl.isLocked())
        return nullptr;

    auto it = unifiedNodeMap.find (nodeId);
    return it != unifiedNodeMap.end() ? it->second.get() : nullptr;
}

NodeRegistry::NodePtr NodeRegistry::tryGetNodeShared (uint32_t nodeId) const
{
    const juce::ScopedTryLock stl (nodeLock);
    if (! stl.isLocked())
        return {};

    auto it = unifiedNodeMap.find (nodeId);
    return it != unifiedNodeMap.end() ? it->second : NodePtr();
}

SorvelNode* NodeRegistry::getNodeLocked (uint32_t nodeId) const
{
    return getNodeShared (nodeId).get();
}

NodeRegistry::NodePtr NodeRegistry::getNodeShared (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto it = unifiedNodeMap.find (nodeId);
    return it != unifiedNodeMap.end() ? it->second : NodePtr();
}

SorvelAudioNode* NodeRegistry::getAudioNode (uint32_t nodeId) const
{
    return dynamic_cast<SorvelAudioNode*> (getNodeLocked (nodeId));
}

SorvelNode* NodeRegistry::getVisualNode (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto info = nodeInfoMap.find (nodeId);
    return info != nodeInfoMap.end() && info->second.isVisualNode ? getNodeLocked (nodeId) : nullptr;
}

bool NodeRegistry::hasNode (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    return unifiedNodeMap.count (nodeId) > 0;
}

bool NodeRegistry::hasLiveNodes() const
{
    const juce::ScopedLock sl (nodeLock);
    return ! unifiedNodeMap.empty();
}

const NodeInfo* NodeRegistry::getNodeInfo (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    return it != nodeInfoMap.end() ? &it->second : nullptr;
}

juce::Array<NodeInfo> NodeRegistry::getAllNodeInfos() const
{
    const juce::ScopedLock sl (nodeLock);
    juce::Array<NodeInfo> result;
    for (auto& [id, info] : nodeInfoMap)
        result.add (info);
    return result;
}

std::map<uint32_t, NodeInfo> NodeRegistry::copyNodeInfoMap() const
{
    const juce::ScopedLock sl (nodeLock);
    return nodeInfoMap;
}

juce::Array<uint32_t> NodeRegistry::getAllNodeIds() const
{
    auto collect = [this]
    {
        juce::Array<uint32_t> ids;
        for (auto& [id, info] : nodeInfoMap)
            ids.add (id);
        return ids;
    };

    if (onMessageThread())
    {
        const juce::ScopedTryLock stl (nodeLock);
        return stl.isLocked() ? collect() : juce::Array<uint32_t>();
    }

    const juce::ScopedLock sl (nodeLock);
    return collect();
}

int NodeRegistry::getNodeCount() const
{
    const juce::ScopedLock sl (nodeLock);
    return static_cast<int> (nodeInfoMap.size());
}

std::pair<int, int> NodeRegistry::getNodeCounts() const
{
    const juce::ScopedLock sl (nodeLock);
    return { static_cast<int> (unifiedNodeMap.size()), static_cast<int> (nodeInfoMap.size()) };
}

std::optional<uint32_t> NodeRegistry::findNodeByType (const juce::String& type) const
{
    const juce::ScopedLock sl (nodeLock);
    for (auto& [id, info] : nodeInfoMap)
        if (info.nodeType == type)
            return id;
    return std::nullopt;
}

bool NodeRegistry::hasNodeOfType (const juce::String& type) const
{
    return findNodeByType (type).has_value();
}

bool NodeRegistry::nodeHasType (uint32_t nodeId, const juce::String& type) const
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    return it != nodeInfoMap.end() && it->second.nodeType == type;
}

std::unordered_set<uint32_t> NodeRegistry::getOutputNodeIds() const
{
    const juce::ScopedLock sl (nodeLock);
    const auto canonicalOutput = sorvel::canonicalNodeTypeName ("Output");
    std::unordered_set<uint32_t> ids;
    for (auto& [id, info] : nodeInfoMap)
        if (info.nodeType == "Output" || sorvel::canonicalNodeTypeName (info.nodeType) == canonicalOutput)
            ids.insert (id);
    return ids;
}

void NodeRegistry::forEachAudioNode (const std::function<void (uint32_t, SorvelAudioNode&)>& fn) const
{
    const juce::ScopedLock sl (nodeLock);
    for (auto& [id, node] : unifiedNodeMap)
        if (auto* audio = dynamic_cast<SorvelAudioNode*> (node.get()))
            fn (id, *audio);
}

//==============================================================================
bool NodeRegistry::insertNode (const NodePtr& node, const NodeInfo& info)
{
    const juce::ScopedLock sl (nodeLock);
    if (node == nullptr || unifiedNodeMap.count (info.nodeId) > 0)
        return false;

    unifiedNodeMap[info.nodeId] = node;
    nodeInfoMap[info.nodeId] = info;
    return true;
}

bool NodeRegistry::insertNodeInfoOnly (const NodeInfo& info)
{
    const juce::ScopedLock sl (nodeLock);
    if (nodeInfoMap.count (info.nodeId) > 0 || unifiedNodeMap.count (info.nodeId) > 0)
        return false;

    nodeInfoMap[info.nodeId] = info;
    return true;
}

bool NodeRegistry::registerNode (const NodePtr& node)
{
    if (node == nullptr)
        return false;

    const juce::ScopedLock sl (nodeLock);
    const auto id = static_cast<uint32_t> (node->getNodeId());
    if (unifiedNodeMap.count (id) > 0)
        return false;

    unifiedNodeMap[id] = node;

    if (nodeInfoMap.count (id) == 0)
    {
        NodeInfo info;
        info.nodeId = id;
        info.displayName = "TestableNodeForTests";
        nodeInfoMap[id] = info;
    }
    return true;
}

void NodeRegistry::eraseNodeInfo (uint32_t nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    nodeInfoMap.erase (nodeId);
}

bool NodeRegistry::setNodeDisplayName (uint32_t nodeId, const juce::String& name)
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    if (it == nodeInfoMap.end() || it->second.displayName == name)
        return false;

    it->second.displayName = name;
    return true;
}

bool NodeRegistry::setNodePosition (uint32_t nodeId, juce::Point<double> position)
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    if (it == nodeInfoMap.end())
        return false;

    it->second.position = position;
    return true;
}

bool NodeRegistry::setNodeSize (uint32_t nodeId, juce::Point<double> size)
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    if (it == nodeInfoMap.end())
        return false;

    it->second.size = size;
    return true;
}

bool NodeRegistry::setNodeZOrder (uint32_t nodeId, int32_t zOrder)
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    if (it == nodeInfoMap.end())
        return false;

    it->second.zOrder = zOrder;
    return true;
}

bool NodeRegistry::setNodeInfoCustomData (uint32_t nodeId, const juce::var& data)
{
    const juce::ScopedLock sl (nodeLock);
    auto it = nodeInfoMap.find (nodeId);
    if (it == nodeInfoMap.end())
        return false;

    it->second.customData = data;
    return true;
}

uint32_t NodeRegistry::allocateNodeId()
{
    const juce::ScopedLock sl (nodeLock);
    return nextNodeId++;
}

void NodeRegistry::raiseNextNodeId (uint32_t atLeast)
{
    const juce::ScopedLock sl (nodeLock);
    nextNodeId = std::max (nextNodeId, atLeast);
}

uint32_t NodeRegistry::peekNextNodeId() const
{
    const juce::ScopedLock sl (nodeLock);
    return nextNodeId;
}

uint32_t NodeRegistry::getActiveOutputNodeId() const
{
    const juce::ScopedLock sl (nodeLock);
    return activeOutputNodeId;
}

void NodeRegistry::setActiveOutputNodeId (uint32_t nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    activeOutputNodeId = nodeId;
}

void NodeRegistry::setActiveOutputNodeIdIfUnset (uint32_t nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    if (activeOutputNodeId == 0)
        activeOutputNodeId = nodeId;
}

void NodeRegistry::clearActiveOutputNodeId()
{
    setActiveOutputNodeId (0);
}

void NodeRegistry::markPendingRemoval (uint32_t nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    pendingRemovalIds.insert (nodeId);
}

bool NodeRegistry::isPendingRemoval (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    return pendingRemovalIds.count (nodeId) > 0;
}

void NodeRegistry::markNodeAndDownstreamDirty (uint32_t nodeId, const std::vector<ConnectionManager::NodeConnection>& conns)
{
    const juce::ScopedLock sl (nodeLock);
    for (auto& c : conns)
        if (c.sourceNodeId == nodeId)
            dirtyNodeIds.insert (c.destNodeId);
}

void NodeRegistry::clearAllDirty()
{
    const juce::ScopedLock sl (nodeLock);
    dirtyNodeIds.clear();
}

int NodeRegistry::getDirtyNodeCount() const
{
    const juce::ScopedLock sl (nodeLock);
    return static_cast<int> (dirtyNodeIds.size());
}

void NodeRegistry::clearNodeInfoAndMarks()
{
    const juce::ScopedLock sl (nodeLock);
    nodeInfoMap.clear();
    pendingRemovalIds.clear();
    dirtyNodeIds.clear();
    bypassSnapshot.clear();
    bypassSnapshotActive = false;
}

//==============================================================================
bool NodeRegistry::retireNode (uint32_t nodeId, bool engineNodeInUse, bool generationActive, bool& wasActiveOutput)
{
    wasActiveOutput = false;
    auto tracker = std::make_shared<NodeLifecycleTracker>();

    {
        const juce::ScopedLock sl (nodeLock);
        auto it = unifiedNodeMap.find (nodeId);
        if (it == unifiedNodeMap.end())
            return false;

        tracker->node = std::move (it->second);
        tracker->nodeId = nodeId;
        tracker->retiredAtMs = clock->nowMs();
        unifiedNodeMap.erase (it);

        if (nodeId == activeOutputNodeId)
        {
            activeOutputNodeId = 0;
            wasActiveOutput = true;
        }

        pendingRemovalIds.erase (nodeId);
    }

    if (tracker->node == nullptr)
        return false;

    if (engineNodeInUse)
        tracker->references.fetch_add (1);
    if (generationActive)
        tracker->references.fetch_add (1);

    const juce::ScopedLock rl (retiredNodesLock);
    retiredNodes.push_back (std::move (tracker));
    return true;
}

void NodeRegistry::retireAllNodes()
{
    const juce::ScopedLock sl (nodeLock);
    const juce::ScopedLock rl (retiredNodesLock);
    const auto now = clock->nowMs();

    for (auto& [id, node] : unifiedNodeMap)
    {
        if (node == nullptr)
            continue;

        auto tracker = std::make_shared<NodeLifecycleTracker>();
        tracker->node = std::move (node);
        tracker->nodeId = id;
        tracker->retiredAtMs = now;
        retiredNodes.push_back (std::move (tracker));
    }

    unifiedNodeMap.clear();
}

bool NodeRegistry::releaseRetiredNodeHolders (uint32_t nodeId)
{
    const juce::ScopedLock rl (retiredNodesLock);
    bool found = false;

    for (auto& tracker : retiredNodes)
    {
        if (tracker != nullptr && tracker->nodeId == nodeId)
        {
            tracker->references.store (0);
            found = true;
        }
    }

    return found;
}

int NodeRegistry::purgeRetiredNodes (bool extendedGrace)
{
    const juce::ScopedLock rl (retiredNodesLock);
    if (retiredNodes.empty())
        return 0;

    const auto now = clock->nowMs();
    int removed = 0;

    for (size_t i = 0; i < retiredNodes.size();)
    {
        auto& tracker = retiredNodes[i];
        bool remove = tracker == nullptr || tracker->node == nullptr;

        if (! remove)
        {
            const auto age = now - tracker->retiredAtMs;
            const auto refs = tracker->references.load();

            if (refs <= 0 && age >= retireGraceMs && ! extendedGrace)
                remove = true;
            else if (age <= extendedRetireGraceMs)
                remove = false;
            else if (refs <= 0)
                remove = true;
            else if (sorvel::shouldEmitThrottled ("NodeRegistry retired node " + juce::String (tracker->nodeId),
                                                  stillReferencedWarningIntervalMs))
            {
                // Never force-deleted: a holder that was not released may
                // still reach the node from the audio thread.
                sorvel::logLine (sorvel::LogLevelWarn, "NodeRegistry",
                                 "Retired node still referenced after " + juce::String (static_cast<double> (age) / 1000.0, 1)
                                     + juce::String (juce::CharPointer_UTF8 ("s \xe2\x80\x94 leaking instead of force-deleting to avoid use-after-free (refs="))
                                     + juce::String (refs) + ")");
            }
        }

        if (remove)
        {
            if (tracker != nullptr)
                tracker->node.reset();

            retiredNodes.erase (retiredNodes.begin() + static_cast<std::ptrdiff_t> (i));
            ++removed;
        }
        else
        {
            ++i;
        }
    }

    return removed;
}

void NodeRegistry::expireRetiredGracePeriods()
{
    const juce::ScopedLock rl (retiredNodesLock);
    const auto now = clock->nowMs();

    for (auto& tracker : retiredNodes)
        if (tracker != nullptr && tracker->references.load() == 0)
            tracker->retiredAtMs = now - retireGraceMs;
}

int NodeRegistry::getRetiredNodeCount() const
{
    const juce::ScopedLock rl (retiredNodesLock);
    return static_cast<int> (retiredNodes.size());
}

//==============================================================================
void NodeRegistry::keepActivePathSet (std::shared_ptr<const ActivePathSet> set)
{
    if (activePathHistoryClosed.load())
        return;

    const std::lock_guard<std::mutex> lg (activePathMutex);
    if (activePathHistoryClosed.load())
        return;

    if (set == nullptr)
    {
        currentActivePath.reset();
        return;
    }

    activePathHistory.push_back (set);
    while (activePathHistory.size() >= 9)
        activePathHistory.erase (activePathHistory.begin());

    currentActivePath = std::move (set);
}

std::shared_ptr<const NodeRegistry::ActivePathSet> NodeRegistry::getCurrentActivePathSet() const
{
    const std::lock_guard<std::mutex> lg (activePathMutex);
    return currentActivePath;
}

