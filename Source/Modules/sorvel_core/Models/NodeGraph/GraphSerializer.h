#pragma once

#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>
#include <sorvel_core/interfaces/IPresetStateObserver.h>
#include <sorvel_core/interfaces/LoadResult.h>

#include <juce_data_structures/juce_data_structures.h>

class SorvelNodeGraph;
class NodeRegistry;

/**
    Turns a SorvelNodeGraph into its graph document and back. The document
    has two forms: a value tree (what undo stores and what every load ends
    in) and a JSON value with "$$type$$" markers (presets, render-clone
    payloads, plug-in state), which is converted into the tree form before it
    is loaded.

    Loading replaces the graph's content inside one batch operation: nodes are
    recreated under their stored ids, a type this build cannot make stays as a
    placeholder that keeps its element (and comes back unchanged on save), and
    a connection that names a node the document does not hold fails the load
    with a logged error. With skipVisualNodes (render clones) visual nodes are
    left out together with the links between them, which carry no audio.

    One serializer belongs to each graph and shares the graph's node lock.
    Loads run on the message thread or on a thread that owns the graph.
*/
class GraphSerializer
{
public:
    /** The value-tree flavour: XML rewrites object, array and binary values as marked texts. */
    enum SerializationFormat
    {
        XML = 0,
        JSON = 1
    };

    GraphSerializer (juce::CriticalSection& lock, SorvelNodeGraph& graph, NodeRegistry& registry, ConnectionManager& connections);

    //==============================================================================
    // Value-tree form.
    juce::ValueTree saveGraphState (SerializationFormat format = XML);
    juce::ValueTree saveGraphStateInternal (SerializationFormat format);

    /** One "node" element for one id (undo); invalid for an unknown id. */
    juce::ValueTree saveNodeState (uint32_t nodeId);

    /** Replaces the graph's content by the document; false on an invalid tree,
        a missing connection endpoint or a refused connection (each logged). */
    bool loadGraphFromValueTree (const juce::ValueTree& tree, bool skipVisualNodes, sorvel::LoadResult* result);

    /** False unless the root is "SorvelNodeGraph" or "graph"; else the load above without skipping. */
    bool loadGraphState (const juce::ValueTree& tree);

    /** Restores position, z-order, size, custom data and state of one node from a "node" element. */
    bool loadNodeProperties (uint32_t nodeId, const juce::ValueTree& tree);

    //==============================================================================
    // JSON form.
    juce::var saveGraphToJSON();
    juce::var saveGraphToJSONInternal();

    /** saveGraphToJSON, with any exception turned into a void result. */
    juce::var saveGraphToVar();

    /** The preset wrapper: graph, the observer's view state and metadata. */
    juce::var saveCompletePresetState (sorvel::IPresetStateObserver* observer);
    bool loadCompletePresetState (const juce::var& preset, sorvel::IPresetStateObserver* observer, bool skipVisualNodes);

    /** Converts and loads; an unconvertible value is logged and refused. */
    bool loadGraphFromVar (const juce::var& json, bool skipVisualNodes, sorvel::LoadResult* result);

    /** Converts and loads after telling the node-removal callbacks. */
    bool loadGraphFromJSON (const juce::var& json);

    static juce::var toJsonVar (const juce::ValueTree& tree);

    /** Tolerant conversion: an object without "$$type$$" is read as expectedType,
        and a valid tree of another type is re-typed. */
    static juce::ValueTree fromJsonVar (const juce::String& expectedType, const juce::var& value);

    /** During a load, the JSON form of the element whose node is being made
        (a placeholder keeps it as its retained subtree); void otherwise. */
    juce::var pendingNodeState;

private:
    juce::ValueTree makeNodeElement (uint32_t nodeId, SerializationFormat format);
    juce::var makeNodeObject (uint32_t nodeId);
    void notifyNodeRemovalForLoad();

    juce::CriticalSection& lock;
    SorvelNodeGraph& graph;
    NodeRegistry& registry;
    ConnectionManager& connections;

    JUCE_DECLARE_NON_COPYABLE (GraphSerializer)
};
