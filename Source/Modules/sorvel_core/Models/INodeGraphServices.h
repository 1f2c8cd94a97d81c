#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace sorvel
{

/**
    What an audio node may ask of the graph that holds it. The graph (and the
    node factory) hands a pointer to each audio node it creates or adds; the
    node never owns it.
*/
class INodeGraphServices
{
public:
    virtual ~INodeGraphServices() = default;

    /** True while the graph is being torn down; nodes then post no topology
        notification. */
    virtual bool isShuttingDown() const = 0;

    /** True while the graph runs without an edit; nodes then post no topology
        notification either. */
    virtual bool isEditlessSession() const = 0;

    /** True while the graph wants no rebuild requests from its nodes (a
        collaborator holds them back). Any thread; the default is false. */
    virtual bool isRebuildSuppressed() const { return false; }

    /** Asks for a render-graph rebuild. Without a callback the rebuild is
        coalesced on the message thread; with one it is forced and the
        callback receives whether it succeeded. Message thread only. */
    virtual void requestGraphRebuild (std::function<void (bool)> onDone) = 0;

    /** Announces that graph or node metadata changed (listeners hear a
        Metadata change). Any thread; the default tells nobody. */
    virtual void notifyMetadataChanged() {}

    /** Announces that a node's inner state changed (a hosted plug-in's
        settings), so previews and caches made from it are stale. Message
        thread; the default announces a metadata change. */
    virtual void notifyNodeStateChanged() { notifyMetadataChanged(); }

    /** Renames the node on the canvas; an empty name restores the node's own
        display name. Listeners hear a Visual change only when the name
        changed. Message thread. */
    virtual void setNodeDisplayName (uint32_t nodeId, const juce::String& name) = 0;
};

} // namespace sorvel
