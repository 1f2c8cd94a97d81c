#pragma once

#include <sorvel_core/Models/NodeGraph/interfaces/IConnectionGraphHost.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IConnectionNodeStore.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/**
    The graph's list of connections: which output channel of which node feeds
    which input channel of which other node. The only place where connections
    are validated and stored.

    A new connection needs valid ids and channels (0..255), endpoints of the
    same kind (visual nodes link only to visual nodes), no duplicate and no
    cycle; connections from multi-output nodes are keyed by output pin, and
    connections into dynamic-input nodes (channel mixer, summing) move to a
    free input. The cycle test runs for every audio link, inside batch
    operations too, so a link that would close a cycle is refused (with a
    logged error naming both ends) and the rest of the wiring stays.

    Locking: every public operation takes the graph's node lock (re-entrant)
    unless it says the caller holds it. Host notifications run after the lock
    is released; posted tasks hold a weak reference to the host.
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

    /** The most connections one graph holds. */
    static constexpr size_t maxConnections = 100000;
    /** Channel numbers run from 0 to this value. */
    static constexpr int maxChannel = 255;

    ConnectionManager (juce::CriticalSection& nodeLock, sorvel::IConnectionGraphHost& host);

    /** The node store the checks ask (the graph sets it right after construction; null: no node exists). */
    void setNodeStore (sorvel::IConnectionNodeStore* store) noexcept { nodeStore = store; }

    //==============================================================================
    /** Validates and appends one connection, then notifies; false (list
        unchanged) when any rule refuses it. Any thread. */
    bool connectNodes (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin = -1);

    /** connectNodes without a pin; the error text names the connection. */
    juce::Result addConnection (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel);

    /** Removes the first matching connection, then notifies; false when none matched. */
    bool disconnectNodes (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin = -1);

    /** disconnectNodes; the error text names the connection. */
    juce::Result removeConnection (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin = -1);

    /** Removes every connection and notifies, or, while graph operations are
        deferred, leaves them and marks a topology rebuild pending. */
    void clearAllConnections();

    /** The input a new wire into the destination should use (dynamic-input
        nodes: the preferred one when free, else the lowest free one, -1 when
        all are used). */
    int findAvailableInputChannel (uint32_t destNodeId, int preferredChannel) const;

    //==============================================================================
    /** A copy of every connection, in insertion order. */
    std::vector<NodeConnection> getConnections() const;
    std::vector<NodeConnection> getConnectionsCopy() const { return getConnections(); }
    int getConnectionCount() const;
    bool isEmpty() const;

    /** True when some connection ends at the node. */
    bool hasIncomingConnection (uint32_t nodeId) const;

    /** Removes every connection from or to the node; the number removed. No notification. */
    int removeConnectionsForNode (uint32_t nodeId);

    /** Removes every connection without notification. */
    void clear();
    void clearWithoutNotification() { clear(); }

    /** Exchanges the stored list with the given one, without notification. */
    void swapConnections (std::vector<NodeConnection>& other);

    /** Appends a connection as it is, without checks (the built-in suites;
        editing and documents go through connectNodes). */
    void addConnectionUnchecked (const NodeConnection& connection);

    /** True when the list, over the store's nodes, contains a cycle. An
        iterative search bounded only by the number of nodes: a chain of any
        length is no cycle. Caller holds the node lock. */
    bool wouldCreateCycle (const std::vector<NodeConnection>& list) const;

    /** Pin index of a multi-output source connection (channelsPerPin below 2 counts as 1). */
    static int resolveSourcePin (int sourceChannel, int sourcePin, int channelsPerPin) noexcept;

private:
    /** Empty when allowed, else the refusal text. Lock held. */
    juce::String checkEndpoints (uint32_t source, uint32_t dest) const;
    bool isMultiOutput (uint32_t nodeId, int& pinCount, int& channelsPerPin) const;
    void notifyAfterConnect();
    void notifyAfterDisconnect();
    void postRebuildAndNotify();

    juce::CriticalSection& nodeLock;
    juce::WeakReference<sorvel::IConnectionGraphHost> host;
    sorvel::IConnectionNodeStore* nodeStore = nullptr;
    std::vector<NodeConnection> connections;

    JUCE_DECLARE_NON_COPYABLE (ConnectionManager)
};
