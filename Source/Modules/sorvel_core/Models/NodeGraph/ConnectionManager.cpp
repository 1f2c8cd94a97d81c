#include "ConnectionManager.h"

#include <algorithm>

ConnectionManager::ConnectionManager (juce::CriticalSection& lock, sorvel::IConnectionGraphHost& h)
    : nodeLock (lock), host (&h)
{
}

std::vector<ConnectionManager::NodeConnection> ConnectionManager::getConnections() const
{
    const juce::ScopedLock sl (nodeLock);
    return connections;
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

void ConnectionManager::addConnectionUnchecked (const NodeConnection& connection)
{
    const juce::ScopedLock sl (nodeLock);
    connections.push_back (connection);
}
