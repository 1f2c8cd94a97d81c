#pragma once

#include <sorvel_core/Models/NodeGraph/interfaces/IConnectionGraphHost.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/**
    The graph's list of connections, guarded by the graph's node lock (which
    it takes itself). This holds the storage and the queries node operations
    need; connecting and disconnecting with their pin, duplicate and cycle
    rules are added with the connection editing code.
*/
class ConnectionManager
{
public:
    /** One connection, five 32-bit fields. */
    struct NodeConnection
    {
        uint32_t sourceNodeId = 0;
        uint32_t sourceChannel = 0;
        uint32_t destNodeId = 0;
        uint32_t destChannel = 0;
        int32_t sourcePin = -1;   ///< -1: none

        bool operator== (const NodeConnection&) const = default;
    };

    ConnectionManager (juce::CriticalSection& nodeLock, sorvel::IConnectionGraphHost& host);

    /** A copy of every connection, in insertion order. */
    std::vector<NodeConnection> getConnections() const;

    /** True when some connection ends at the node. */
    bool hasIncomingConnection (uint32_t nodeId) const;

    /** Removes every connection from or to the node; the number removed. */
    int removeConnectionsForNode (uint32_t nodeId);

    /** Removes every connection. */
    void clear();

    /** Appends a connection as it is, without checks (graph documents and the
        built-in suites; editing goes through the checked operations). */
    void addConnectionUnchecked (const NodeConnection& connection);

private:
    juce::CriticalSection& nodeLock;
    juce::WeakReference<sorvel::IConnectionGraphHost> host;
    std::vector<NodeConnection> connections;

    JUCE_DECLARE_NON_COPYABLE (ConnectionManager)
};
