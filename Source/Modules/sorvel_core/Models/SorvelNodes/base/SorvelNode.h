#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace SorvelNodes
{

/**
    Base of every node that can stand on the graph canvas, audio and decorative
    alike: id and kind, display name, canvas rectangle, selection, z-order and
    drag state, free-form custom data, listeners, and the saved "SorvelNode"
    state.

    Threads: any thread may call the getters and setters. Name, geometry and
    custom data are guarded by the re-entrant property lock; selection,
    z-order and dragging are lock-free atomics. Listener callbacks run on the
    thread that made the change, after the lock has been released, in
    registration order. Adding or removing listeners must not race with a
    notification (the listener list has no lock of its own).
*/
class SorvelNode
{
public:
    enum class NodeType : int32_t
    {
        Audio = 0,
        Visual = 1
    };

    /** Observer of one node's changes; every callback has an empty default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void nodePositionChanged (SorvelNode*) {}
        virtual void nodeSizeChanged (SorvelNode*) {}
        virtual void nodeSelectionChanged (SorvelNode*) {}
        virtual void nodeDisplayNameChanged (SorvelNode*) {}
        virtual void nodeCustomDataChanged (SorvelNode*) {}
        virtual void nodeZOrderChanged (SorvelNode*) {}
    };

    SorvelNode (int32_t nodeId, NodeType nodeType, const juce::String& displayName);
    virtual ~SorvelNode();

    /** The current size rounded to whole pixels (ties to even). Visual nodes return fixed sizes. */
    virtual juce::Point<int> getDefaultSize() const;

    /** A "SorvelNode" tree with identity, geometry, selection, z-order (plus
        legacy geometry aliases) and the stored form of the custom data. */
    virtual juce::ValueTree saveState() const;

    /** Restores name, geometry, custom data, selection and z-order from a
        "SorvelNode" tree (legacy names accepted) and notifies every callback
        once. Refuses (false, nothing changes) a tree of any other type. Never
        reads "nodeId" or "nodeType": the node keeps its identity. */
    virtual bool loadState (const juce::ValueTree& state);

    /** One property of the custom-data object; void when missing or when the
        custom data is not an object. */
    virtual juce::var getCustomData (const juce::String& key) const;

    /** A copy of the custom-data value (sharing its object, as var copies do). */
    virtual juce::var getCustomData() const;

    /** Sets one property; notifies only when something was written. A custom
        data value that is not an object becomes a new object holding the key. */
    virtual void setCustomData (const juce::String& key, const juce::var& value);

    /** Replaces the custom data and always notifies. */
    virtual void setCustomData (const juce::var& value);

    /** A deep clone of the custom-data object (never null; an empty object
        when the custom data is not an object). */
    juce::DynamicObject::Ptr getCustomDataCopy() const;

    /** Custom data as stored in a saved state: objects and arrays become the
        custom JSON marker followed by their JSON (without "$$type$$"); other
        values are returned unchanged. */
    static juce::var serializeCustomDataForStorage (const juce::var& value);

    /** The inverse: a marked text is parsed (kept as it is when the JSON is
        malformed); an object loses its "$$type$$" property; anything else is
        returned unchanged. */
    static juce::var deserializeCustomDataFromStorage (const juce::var& value);

    //==============================================================================
    int32_t getNodeId() const noexcept     { return nodeId; }
    NodeType getNodeType() const noexcept  { return nodeType; }

    /** "Audio", "Visual" or "Unknown". */
    juce::String getTypeString() const;

    /** 1 for the first node constructed in the process, then 2, 3, …; never saved. */
    int64_t getCreationSerial() const noexcept { return creationSerial; }

    juce::String getDisplayName() const;
    void setDisplayName (const juce::String& newName);

    //==============================================================================
    juce::Point<double> getPosition() const;
    juce::Point<double> getSize() const;
    juce::Rectangle<double> getBounds() const;

    /** Stores and notifies when either coordinate differs (NaN always differs).
        Nothing is validated or clamped. */
    void setPosition (juce::Point<double> newPosition);
    void setSize (juce::Point<double> newSize);

    /** Position and size are compared separately; each changed pair notifies. */
    void setBounds (juce::Rectangle<double> newBounds);

    /** Store without comparing or notifying (used when a graph adds nodes). */
    void setPositionQuietly (juce::Point<double> newPosition);
    void setSizeQuietly (juce::Point<double> newSize);

    //==============================================================================
    bool isSelected() const noexcept { return selected.load(); }
    void setSelected (bool shouldBeSelected);

    int32_t getZOrder() const noexcept { return zOrder.load(); }
    void setZOrder (int32_t newZOrder);

    bool isDragging() const noexcept { return dragging.load(); }
    void setDragging (bool isBeingDragged) noexcept { dragging.exchange (isBeingDragged); }

    //==============================================================================
    /** Adds a listener once (null is ignored). */
    void addListener (Listener* listener);

    /** Removes a listener; harmless for one that was never added. */
    void removeListener (Listener* listener);

    /** For callers that must read several properties consistently. */
    const juce::CriticalSection& getPropertyLock() const noexcept { return propertyLock; }

protected:
    /** Calls fn on every listener registered when the call began, in
        registration order, skipping listeners removed meanwhile. */
    template <typename Fn>
    void notifyListeners (Fn&& fn);

private:
    const int32_t nodeId;
    const NodeType nodeType;
    const int64_t creationSerial;

    juce::CriticalSection propertyLock;
    juce::String displayName;
    double positionX = 0.0, positionY = 0.0;
    double sizeX = 120.0, sizeY = 80.0;

    std::atomic<bool> selected { false };
    std::atomic<int32_t> zOrder { 0 };
    std::atomic<bool> dragging { false };

    juce::var customData;
    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelNode)
};

template <typename Fn>
void SorvelNode::notifyListeners (Fn&& fn)
{
    const auto snapshot = listeners;

    for (auto* l : snapshot)
        if (listeners.contains (l))
            fn (*l);
}

} // namespace SorvelNodes
