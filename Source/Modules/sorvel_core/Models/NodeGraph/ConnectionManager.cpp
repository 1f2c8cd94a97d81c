#include "ConnectionManager.h"

#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace
{
    bool channelInRange (int channel) noexcept { return channel >= 0 && channel <= ConnectionManager::maxChannel; }

    juce::String linkText (uint32_t src, int srcCh, uint32_t dst, int dstCh)
    {
        return juce::String (src) + ":" + juce::String (srcCh) + " -> " + juce::String (dst) + ":" + juce::String (dstCh);
    }

    juce::String pinSuffix (int pin)
    {
        return pin >= 0 ? " (sourcePin=" + juce::String (pin) + ")" : juce::String();
    }

    void traceLine (const juce::String& line)
    {
        if (sorvel::isGraphTraceEnabled())
            juce::Logger::writeToLog (line);
    }
}

ConnectionManager::ConnectionManager (juce::CriticalSection& lock, sorvel::IConnectionGraphHost& h)
    : nodeLock (lock), host (&h)
{
}

int ConnectionManager::resolveSourcePin (int sourceChannel, int sourcePin, int channelsPerPin) noexcept
{
    const int d = channelsPerPin < 2 ? 1 : channelsPerPin;
    if (sourcePin >= 0)
        return sourcePin;
    return std::max (0, sourceChannel) / d;
}

bool ConnectionManager::isMultiOutput (uint32_t nodeId, int& pinCount, int& channelsPerPin) const
{
    if (nodeStore == nullptr)
        return false;

    const auto pins = nodeStore->getOutputPinCount (nodeId);
    const auto perPin = nodeStore->getChannelsPerOutputPin (nodeId);
    if (! pins.has_value() || ! perPin.has_value() || *pins <= 0 || *perPin <= 0)
        return false;

    pinCount = *pins;
    channelsPerPin = *perPin;
    return true;
}

juce::String ConnectionManager::checkEndpoints (uint32_t source, uint32_t dest) const
{
    const auto notAllowed = "Connection from " + juce::String (source) + " to " + juce::String (dest) + " not allowed";

    if (nodeStore == nullptr || source == dest || ! nodeStore->nodeExists (source) || ! nodeStore->nodeExists (dest))
        return notAllowed;

    const bool sourceVisual = nodeStore->isVisualNode (source);
    const bool destVisual = nodeStore->isVisualNode (dest);

    // Visual links carry no audio, so they never close a cycle that matters.
    if (sourceVisual || destVisual)
        return sourceVisual && destVisual ? juce::String() : notAllowed + ": a visual node links only to visual nodes";

    auto candidate = connections;
    candidate.push_back ({ source, 0, dest, 0, -1 });
    if (wouldCreateCycle (candidate))
        return notAllowed + ": it would close a cycle";

    return {};
}

bool ConnectionManager::connectNodes (uint32_t src, int srcCh, uint32_t dst, int dstCh, int pin)
{
    traceLine ("ConnectionManager::connectNodes CALLED: " + linkText (src, srcCh, dst, dstCh) + pinSuffix (pin));

    if (src == 0 || dst == 0 || src == dst || ! channelInRange (dstCh) || pin < -1
        || (pin == -1 && ! channelInRange (srcCh)))
        return false;

    juce::String refusal;
    {
        const juce::ScopedLock sl (nodeLock);

        refusal = checkEndpoints (src, dst);
        if (refusal.isEmpty())
        {
            if (connections.size() >= maxConnections || ! nodeStore->nodeExists (src) || ! nodeStore->nodeExists (dst))
                return false;

            int pinCount = 0, channelsPerPin = 0;
            const bool multiOutput = isMultiOutput (src, pinCount, channelsPerPin);
            int storedSourceChannel = srcCh;

            if (pin >= 0)
            {
                if (! multiOutput || pin >= pinCount)
                    return false;
                storedSourceChannel = pin * std::max (1, channelsPerPin);
            }

            const int candidatePin = multiOutput ? resolveSourcePin (srcCh, pin, channelsPerPin) : -1;

            const bool duplicate = std::any_of (connections.begin(), connections.end(), [&] (const NodeConnection& c)
            {
                if (c.sourceNodeId != src || c.destNodeId != dst || (int) c.destChannel != dstCh)
                    return false;
                if (multiOutput)
                    return resolveSourcePin ((int) c.sourceChannel, c.sourcePin, channelsPerPin) == candidatePin;
                return c.sourcePin == -1 && (int) c.sourceChannel == srcCh;
            });

            if (duplicate)
                return false;

            int placedChannel = dstCh;
            const auto dynamic = nodeStore->getDynamicInputInfo (dst);
            if (dynamic.dynamicInputs)
            {
                std::set<int> used;
                for (auto& c : connections)
                    if (c.destNodeId == dst)
                        used.insert ((int) c.destChannel);

                if (dstCh >= dynamic.maxInputs || used.count (dstCh) > 0)
                {
                    placedChannel = -1;
                    for (int i = 0; i < dynamic.maxInputs; ++i)
                        if (used.count (i) == 0) { placedChannel = i; break; }
                }

                if (placedChannel < 0)
                    return false;
            }

            connections.push_back ({ src, (uint32_t) storedSourceChannel, dst, (uint32_t) placedChannel, pin });
            nodeStore->ensureMixerInputs (dst, placedChannel);

            traceLine ("ConnectionManager::connectNodes - ADDED connection " + linkText (src, storedSourceChannel, dst, placedChannel)
                       + pinSuffix (pin) + " (total connections: " + juce::String ((int) connections.size()) + ")");

            if (auto* h = host.get())
                h->invalidateGraphCaches();
        }
    }

    if (refusal.isNotEmpty())
    {
        sorvel::logLine (sorvel::LogLevelError, "ConnectionManager", refusal);
        return false;
    }

    notifyAfterConnect();
    return true;
}

juce::Result ConnectionManager::addConnection (uint32_t src, int srcCh, uint32_t dst, int dstCh)
{
    if (connectNodes (src, srcCh, dst, dstCh, -1))
        return juce::Result::ok();
    return juce::Result::fail ("Failed to add connection: " + linkText (src, srcCh, dst, dstCh));
}

bool ConnectionManager::disconnectNodes (uint32_t src, int srcCh, uint32_t dst, int dstCh, int pin)
{
    if (! channelInRange (dstCh) || pin < -1 || (pin == -1 && ! channelInRange (srcCh)))
        return false;

    {
        const juce::ScopedLock sl (nodeLock);

        int pinCount = 0, channelsPerPin = 0;
        const bool multiOutput = isMultiOutput (src, pinCount, channelsPerPin);
        const int candidatePin = multiOutput ? resolveSourcePin (srcCh, pin, channelsPerPin) : -1;

        const auto found = std::find_if (connections.begin(), connections.end(), [&] (const NodeConnection& c)
        {
            if (c.sourceNodeId != src || c.destNodeId != dst || (int) c.destChannel != dstCh)
                return false;
            if (multiOutput)
                return resolveSourcePin ((int) c.sourceChannel, c.sourcePin, channelsPerPin) == candidatePin;
            if (pin >= 0)
                return c.sourcePin == pin;
            return c.sourcePin == -1 && (int) c.sourceChannel == srcCh;
        });

        if (found == connections.end())
            return false;

        connections.erase (found);
        if (auto* h = host.get())
            h->invalidateGraphCaches();
    }

    notifyAfterDisconnect();
    return true;
}

juce::Result ConnectionManager::removeConnection (uint32_t src, int srcCh, uint32_t dst, int dstCh, int pin)
{
    if (disconnectNodes (src, srcCh, dst, dstCh, pin))
        return juce::Result::ok();
    return juce::Result::fail ("Failed to remove connection: " + linkText (src, srcCh, dst, dstCh));
}

void ConnectionManager::clearAllConnections()
{
    auto* h = host.get();
    if (h != nullptr && h->shouldDeferGraphOperations())
    {
        h->invalidateGraphCaches();
        h->markRebuildPending (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);
        return;
    }

    std::vector<NodeConnection> old;
    {
        const juce::ScopedLock sl (nodeLock);
        old.swap (connections);
        if (h != nullptr)
            h->invalidateGraphCaches();
    }

    if (! old.empty())
        postRebuildAndNotify();
}

int ConnectionManager::findAvailableInputChannel (uint32_t destNodeId, int preferredChannel) const
{
    const juce::ScopedLock sl (nodeLock);
    if (nodeStore == nullptr)
        return preferredChannel;

    const auto dynamic = nodeStore->getDynamicInputInfo (destNodeId);
    if (! dynamic.dynamicInputs)
        return preferredChannel;

    std::set<int> used;
    for (auto& c : connections)
        if (c.destNodeId == destNodeId)
            used.insert ((int) c.destChannel);

    if (used.count (preferredChannel) == 0)
        return preferredChannel;

    for (int i = 0; i < dynamic.maxInputs; ++i)
        if (used.count (i) == 0)
            return i;

    return -1;
}

//==============================================================================
void ConnectionManager::postRebuildAndNotify()
{
    auto* h = host.get();
    if (h == nullptr)
        return;

    juce::WeakReference<sorvel::IConnectionGraphHost> weak (h);
    h->postToMessageThread ([weak]
    {
        if (auto* live = weak.get())
        {
            live->requestConnectionRebuild (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::External);
            live->notifyConnectionChange (ChangeType::Topology, ChangeOrigin::External);
        }
    });
}

void ConnectionManager::notifyAfterConnect()
{
    auto* h = host.get();
    if (h == nullptr)
        return;

    const bool batch = h->isInBatchOperation();
    const bool suppressed = h->isRebuildSuppressed();

    if (batch)
    {
        // The batch's end rebuilds and notifies once.
        if (suppressed)
            h->requestConnectionRebuild (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);
        return;
    }

    if (suppressed)
    {
        juce::WeakReference<sorvel::IConnectionGraphHost> weak (h);
        h->postToMessageThread ([weak]
        {
            if (auto* live = weak.get())
                live->requestConnectionRebuild (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);
        });
        return;
    }

    postRebuildAndNotify();
}

void ConnectionManager::notifyAfterDisconnect()
{
    auto* h = host.get();
    if (h == nullptr)
        return;

    if (h->isRebuildSuppressed())
        h->requestConnectionRebuild (GraphRebuildCoordinator::GraphTopologyChanged, ChangeOrigin::Internal);
    else if (! h->isInBatchOperation())
        postRebuildAndNotify();
}

//==============================================================================
std::vector<ConnectionManager::NodeConnection> ConnectionManager::getConnections() const
{
    const juce::ScopedLock sl (nodeLock);
    return connections;
}

int ConnectionManager::getConnectionCount() const
{
    const juce::ScopedLock sl (nodeLock);
    return (int) connections.size();
}

bool ConnectionManager::isEmpty() const
{
    const juce::ScopedLock sl (nodeLock);
    return connections.empty();
}

bool ConnectionManager::hasIncomingConnection (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    return std::any_of (connections.begin(), connections.end(), [nodeId] (auto& c) { return c.destNodeId == nodeId; });
}

int ConnectionManager::removeConnectionsForNode (uint32_t nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    const auto before = connections.size();
    std::erase_if (connections, [nodeId] (auto& c) { return c.sourceNodeId == nodeId || c.destNodeId == nodeId; });
    return static_cast<int> (before - connections.size());
}

void ConnectionManager::clear()
{
    const juce::ScopedLock sl (nodeLock);
    connections.clear();
}

void ConnectionManager::swapConnections (std::vector<NodeConnection>& other)
{
    const juce::ScopedLock sl (nodeLock);
    connections.swap (other);
}

void ConnectionManager::addConnectionUnchecked (const NodeConnection& connection)
{
    const juce::ScopedLock sl (nodeLock);
    connections.push_back (connection);
}

bool ConnectionManager::wouldCreateCycle (const std::vector<NodeConnection>& list) const
{
    // Depth-first search with an explicit stack and three colours: a node met
    // again while it is still on the current path closes a cycle. Its cost is
    // linear in nodes plus connections and its depth is bounded only by the
    // number of nodes, so chains of any length are judged correctly.
    std::unordered_map<uint32_t, std::vector<uint32_t>> adjacency;
    std::vector<uint32_t> order;

    auto entryFor = [&] (uint32_t id) -> std::vector<uint32_t>&
    {
        auto [it, inserted] = adjacency.try_emplace (id);
        if (inserted)
            order.push_back (id);
        return it->second;
    };

    if (nodeStore != nullptr)
        for (auto id : nodeStore->getAllNodeIds())
            entryFor (id);

    for (auto& c : list)
    {
        entryFor (c.sourceNodeId).push_back (c.destNodeId);
        entryFor (c.destNodeId);
    }

    enum : uint8_t { unvisited, onPath, done };
    std::unordered_map<uint32_t, uint8_t> state;
    state.reserve (order.size());

    struct Frame { uint32_t node; size_t next; };
    std::vector<Frame> stack;

    for (auto start : order)
    {
        if (state[start] != unvisited)
            continue;

        state[start] = onPath;
        stack.push_back ({ start, 0 });

        while (! stack.empty())
        {
            auto& frame = stack.back();
            const auto& targets = adjacency[frame.node];

            if (frame.next < targets.size())
            {
                const auto target = targets[frame.next++];
                auto& s = state[target];
                if (s == onPath)
                    return true;
                if (s == unvisited)
                {
                    s = onPath;
                    stack.push_back ({ target, 0 });
                }
            }
            else
            {
                state[frame.node] = done;
                stack.pop_back();
            }
        }
    }

    return false;
}
