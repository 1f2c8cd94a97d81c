#pragma once

#include <cstdint>

/** What kind of change a graph listener is told about; one value per notification. */
enum class ChangeType : int32_t
{
    Topology = 0,       ///< nodes or connections added or removed, graph cleared or rebuilt
    Parameter = 1,      ///< a node parameter changed
    RenderSettings = 2, ///< an output node's render settings changed
    Visual = 3,         ///< only what the canvas shows changed (name, position, z-order, custom data, selection)
    Metadata = 4        ///< graph or node metadata changed
};

/** Whether a change came from outside the graph or from its own machinery. Merged
    requests are External as soon as one of them was. */
enum class ChangeOrigin : int32_t
{
    External = 0,
    Internal = 1
};

/** The merged origin of two requests. */
constexpr ChangeOrigin mergeChangeOrigins (ChangeOrigin a, ChangeOrigin b) noexcept
{
    return (a == ChangeOrigin::External || b == ChangeOrigin::External) ? ChangeOrigin::External : ChangeOrigin::Internal;
}

/** Namespace-like holder of the rebuild reasons the graph collects while a rebuild is pending. */
struct GraphRebuildCoordinator
{
    /** Bits OR-ed together while a rebuild is pending; an empty set flushes as ForcedRebuild. */
    enum RebuildReason : int32_t
    {
        NodeAdded = 1,
        NodeRemoved = 2,
        ConnectionAdded = 4,
        ConnectionRemoved = 8,
        EditStateChanged = 16,
        AudioSessionChanged = 32,
        GraphTopologyChanged = 128,
        ForcedRebuild = 256,
        UnifiedModeChange = 512
    };
};

/** Where a request to the graph's rebuild updater came from; the updater ORs the
    codes of every request that arrives before it runs. */
enum RebuildRequestCode : int32_t
{
    RebuildRequestActiveOutputChanged = 1,
    RebuildRequestNodeAdded = 2,
    RebuildRequestNodeRemoved = 4,
    RebuildRequestConnectionsChanged = 8,
    RebuildRequestFromNode = 16,
    RebuildRequestDebounceFired = 32,
    RebuildRequestDeferredTick = 64,
    RebuildRequestPendingUnified = 128,
    RebuildRequestNoMessageLoop = 256
};
