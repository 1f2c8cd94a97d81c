#include "GraphSerializer.h"

#include "NodeRegistry.h"
#include "NodeTypeNames.h"
#include "SorvelNodeGraph.h"

#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <map>
#include <set>

namespace
{
    namespace ids
    {
        const juce::Identifier sorvelNodeGraph ("SorvelNodeGraph"), graph ("graph"), nodes ("nodes"), Nodes ("Nodes"),
            node ("node"), Node ("Node"), sorvelNode ("SorvelNode"), connections ("connections"), Connections ("Connections"),
            connection ("connection"), Connection ("Connection"), activeOutputNode ("activeOutputNode"), id ("id"),
            type ("type"), name ("name"), x ("x"), y ("y"), isVisualNode ("isVisualNode"), sizeX ("sizeX"), sizeY ("sizeY"),
            width ("width"), height ("height"), zOrder ("zOrder"), customData ("customData"), nodeId ("nodeId"),
            nodeType ("nodeType"), displayName ("displayName"), sourceNodeId ("sourceNodeId"), sourceChannel ("sourceChannel"),
            destNodeId ("destNodeId"), destChannel ("destChannel"), sourcePin ("sourcePin"), typeMarker ("$$type$$"),
            graphVersion ("graphVersion"), viewState ("viewState"), metadata ("metadata");
    }

    /** Loads that run inside loadGraphFromJSON have told the removal callbacks already. */
    thread_local int removalNotificationDepth = 0;

    bool isNodeElement (const juce::ValueTree& t)
    {
        return t.hasType (ids::node) || t.hasType (ids::Node) || t.hasType (ids::sorvelNode);
    }

    bool isConnectionElement (const juce::ValueTree& t)
    {
        return t.hasType (ids::connection) || t.hasType (ids::Connection);
    }

    /** The node (or connection) elements of a document in any accepted shape. */
    std::vector<juce::ValueTree> collectElements (const juce::ValueTree& root, const juce::Identifier& container,
                                                  const juce::Identifier& altContainer, bool (*accept) (const juce::ValueTree&))
    {
        auto holder = root.getChildWithName (container);
        if (! holder.isValid())
            holder = root.getChildWithName (altContainer);

        std::vector<juce::ValueTree> elements;
        for (const auto& child : holder.isValid() ? holder : root)
            if (accept (child))
                elements.push_back (child);
        return elements;
    }

    /** Custom data read from a document: void stays void; marked texts become values. */
    juce::var decodeCustomDataForLoad (const juce::var& value)
    {
        if (value.isVoid())
            return value;
        return SorvelNodes::SorvelNode::deserializeCustomDataFromStorage (value);
    }

    bool sizeIsValid (juce::Point<double> size) { return size.x > 0.0 && size.y > 0.0; }

    void logLoadError (const juce::String& line)
    {
        juce::Logger::writeToLog (line);
    }
}

GraphSerializer::GraphSerializer (juce::CriticalSection& l, SorvelNodeGraph& g, NodeRegistry& r, ConnectionManager& c)
    : lock (l), graph (g), registry (r), connections (c)
{
}

//==============================================================================
juce::ValueTree GraphSerializer::saveGraphState (SerializationFormat format)
{
    const juce::ScopedLock sl (lock);
    return saveGraphStateInternal (format);
}

juce::ValueTree GraphSerializer::makeNodeElement (uint32_t nodeId, SerializationFormat format)
{
    const auto* info = registry.getNodeInfo (nodeId);
    if (info == nullptr)
        return {};

    auto* live = registry.getNodeLocked (nodeId);
    juce::ValueTree element (ids::node);
    element.setProperty (ids::id, (int) nodeId, nullptr);
    element.setProperty (ids::type, sorvel::canonicalNodeTypeName (info->nodeType), nullptr);
    element.setProperty (ids::name, live != nullptr ? live->getDisplayName() : info->displayName, nullptr);
    element.setProperty (ids::x, info->position.x, nullptr);
    element.setProperty (ids::y, info->position.y, nullptr);

    if (info->isVisualNode)
    {
        element.setProperty (ids::isVisualNode, true, nullptr);
        const auto size = sizeIsValid (info->size) ? info->size : (live != nullptr ? live->getSize() : juce::Point<double>());
        if (sizeIsValid (size))
        {
            element.setProperty (ids::sizeX, size.x, nullptr);
            element.setProperty (ids::sizeY, size.y, nullptr);
        }
    }

    element.setProperty (ids::zOrder, info->zOrder, nullptr);

    if (! info->customData.isVoid())
        element.setProperty (ids::customData, SorvelNodes::SorvelNode::serializeCustomDataForStorage (info->customData), nullptr);

    if (live != nullptr)
    {
        try
        {
            auto state = live->saveState();
            if (format == XML)
                sorvel::encodeValueTreeJsonProperties (state);
            if (info->isVisualNode)
                for (auto* key : { &ids::sizeX, &ids::sizeY, &ids::width, &ids::height })
                    state.removeProperty (*key, nullptr);
            if (state.isValid())
                element.appendChild (state, nullptr);
        }
        catch (const std::exception&)
        {
            // The element is still written, without its state.
        }
    }
    else if (! info->retainedSubtree.isVoid())
    {
        auto retained = fromJsonVar ("SorvelNode", info->retainedSubtree);
        if (retained.isValid())
            element.appendChild (retained, nullptr);
    }

    return element;
}

juce::ValueTree GraphSerializer::saveGraphStateInternal (SerializationFormat format)
{
    juce::ValueTree root (ids::sorvelNodeGraph);
    juce::ValueTree nodes (ids::nodes);
    juce::ValueTree links (ids::connections);

    for (auto& [nodeId, info] : registry.copyNodeInfoMap())
    {
        auto element = makeNodeElement (nodeId, format);
        if (element.isValid())
            nodes.appendChild (element, nullptr);
    }

    for (auto& c : connections.getConnectionsCopy())
    {
        juce::ValueTree link (ids::connection);
        link.setProperty (ids::sourceNodeId, (int) c.sourceNodeId, nullptr);
        link.setProperty (ids::sourceChannel, (int) c.sourceChannel, nullptr);
        link.setProperty (ids::destNodeId, (int) c.destNodeId, nullptr);
        link.setProperty (ids::destChannel, (int) c.destChannel, nullptr);
        if (c.sourcePin >= 0)
            link.setProperty (ids::sourcePin, c.sourcePin, nullptr);
        links.appendChild (link, nullptr);
    }

    root.appendChild (nodes, nullptr);
    root.appendChild (links, nullptr);

    if (const auto active = registry.getActiveOutputNodeId(); active != 0)
        root.setProperty (ids::activeOutputNode, (int) active, nullptr);

    return root;
}

juce::ValueTree GraphSerializer::saveNodeState (uint32_t nodeId)
{
    const juce::ScopedLock sl (lock);
    const auto* info = registry.getNodeInfo (nodeId);
    if (info == nullptr)
        return {};

    auto* live = registry.getNodeLocked (nodeId);
    juce::ValueTree element (ids::node);
    element.setProperty (ids::id, (int) nodeId, nullptr);
    element.setProperty (ids::type, sorvel::canonicalNodeTypeName (info->nodeType), nullptr);
    element.setProperty (ids::x, info->position.x, nullptr);
    element.setProperty (ids::y, info->position.y, nullptr);

    if (info->isVisualNode)
    {
        element.setProperty (ids::isVisualNode, true, nullptr);
        element.setProperty (ids::sizeX, info->size.x, nullptr);
        element.setProperty (ids::sizeY, info->size.y, nullptr);
    }

    element.setProperty (ids::name, live != nullptr ? live->getDisplayName() : info->displayName, nullptr);
    element.setProperty (ids::zOrder, live != nullptr ? live->getZOrder() : info->zOrder, nullptr);

    const auto custom = live != nullptr ? live->getCustomData() : info->customData;
    if (! custom.isVoid())
        element.setProperty (ids::customData, SorvelNodes::SorvelNode::serializeCustomDataForStorage (custom), nullptr);

    if (live != nullptr)
    {
        auto state = live->saveState();
        sorvel::encodeValueTreeJsonProperties (state);
        element.appendChild (state, nullptr);
    }

    return element;
}

//==============================================================================
void GraphSerializer::notifyNodeRemovalForLoad()
{
    if (removalNotificationDepth > 0 || ! graph.hasNodeRemovalCallbacks())
        return;

    std::set<uint32_t> notified;
    for (auto id : graph.getAllNodeIdsBlocking())
    {
        graph.notifyNodeRemovalCallbacks (id);
        notified.insert (id);
    }

    // Nodes added while the callbacks ran are told as well.
    juce::Array<uint32_t> late;
    for (auto id : graph.getAllNodeIdsBlocking())
        if (notified.count (id) == 0)
            late.add (id);

    for (auto id : late)
        graph.notifyNodeRemovalCallbacks (id);
}

bool GraphSerializer::loadGraphFromValueTree (const juce::ValueTree& tree, bool skipVisualNodes, sorvel::LoadResult* result)
{
    if (! tree.isValid())
        return false;

    notifyNodeRemovalForLoad();

    graph.beginBatchOperation();
    struct BatchEnd
    {
        SorvelNodeGraph& g;
        ~BatchEnd() { g.endBatchOperation(); }
    };

    bool ok = true;
    {
        BatchEnd batchEnd { graph };
        graph.clearGraph();

        {
            const juce::ScopedLock sl (lock);
            if (registry.getNodeCounts().first > 0)
            {
                // Nodes that clearing kept (a playback generation still uses
                // them) are forced out, so their ids are free for the document.
                registry.retireAllNodes();
                registry.clearNodeInfoAndMarks();
            }
            if (! connections.isEmpty())
                connections.clearWithoutNotification();
        }

        std::map<int, uint32_t> idMap;
        std::set<int> skippedVisualIds;

        for (const auto& element : collectElements (tree, ids::nodes, ids::Nodes, isNodeElement))
        {
            const int documentId = element.getProperty (ids::id, 0);
            const auto type = element.getProperty (ids::type).toString();
            const auto name = element.getProperty (ids::name).toString();
            const juce::Point<double> position { (double) element.getProperty (ids::x, 0.0), (double) element.getProperty (ids::y, 0.0) };

            if (type.isEmpty())
                continue;

            if (skipVisualNodes && (bool) element.getProperty (ids::isVisualNode, false))
            {
                skippedVisualIds.insert (documentId);
                continue;
            }

            const int zOrder = element.hasProperty (ids::zOrder) ? (int) element.getProperty (ids::zOrder)
                                                                 : (registry.getNodeCounts().second > 0 ? 100 : 0);
            const bool hasCustomData = element.hasProperty (ids::customData);
            const auto customData = hasCustomData ? decodeCustomDataForLoad (element.getProperty (ids::customData)) : juce::var();

            auto stateSource = element.getChildWithName (ids::sorvelNode);
            if (! stateSource.isValid())
                stateSource = element;

            auto create = [&]
            {
                pendingNodeState = sorvel::valueTreeToJsonVar (stateSource);
                const auto newId = graph.addNodeWithId (type, name, position, (unsigned) documentId);
                pendingNodeState = juce::var();
                return (uint32_t) newId;
            };

            auto newId = create();

            if (newId == 0)
            {
                if (registry.getNodeShared ((uint32_t) documentId) == nullptr)
                {
                    logLoadError ("GraphSerializer::loadGraphFromValueTree - ERROR: Failed to create node id=" + juce::String (documentId)
                                  + " type=" + type + " name=" + name);
                    continue;
                }

                bool wasActiveOutput = false;
                {
                    const juce::ScopedLock sl (lock);
                    registry.retireNode ((uint32_t) documentId, false, false, wasActiveOutput);
                    registry.eraseNodeInfo ((uint32_t) documentId);
                }
                newId = create();
                if (newId == 0)
                    continue;
            }

            idMap[documentId] = newId;

            // Record fields first, then the live node.
            {
                const juce::ScopedLock sl (lock);
                registry.setNodeZOrder (newId, zOrder);
                registry.setNodeDisplayName (newId, name.isNotEmpty() ? name : type);

                const auto* info = registry.getNodeInfo (newId);
                if (info != nullptr && info->isVisualNode && (element.hasProperty (ids::sizeX) || element.hasProperty (ids::sizeY)))
                {
                    auto size = info->size;
                    if (element.hasProperty (ids::sizeX)) size.x = element.getProperty (ids::sizeX);
                    if (element.hasProperty (ids::sizeY)) size.y = element.getProperty (ids::sizeY);
                    registry.setNodeSize (newId, size);
                }

                if (hasCustomData && (customData.isObject() || customData.isString()))
                    registry.setNodeInfoCustomData (newId, customData);
            }

            auto live = registry.getNodeShared (newId);
            if (live == nullptr)
                continue;

            live->setZOrder (zOrder);
            if (hasCustomData && (customData.isObject() || customData.isString()))
                live->setCustomData (customData);

            auto state = stateSource.createCopy();
            if (! state.hasType (ids::sorvelNode))
            {
                juce::ValueTree retyped (ids::sorvelNode);
                retyped.copyPropertiesFrom (state, nullptr);
                while (state.getNumChildren() > 0)
                {
                    auto child = state.getChild (0);
                    state.removeChild (0, nullptr);
                    retyped.appendChild (child, nullptr);
                }
                state = retyped;
            }

            state.setProperty (ids::nodeId, (int) newId, nullptr);
            if (! state.hasProperty (ids::nodeType))
                state.setProperty (ids::nodeType, live->getNodeType() == SorvelNodes::SorvelNode::NodeType::Visual ? 1 : 0, nullptr);
            if (state.getProperty (ids::displayName).toString().isEmpty())
                state.setProperty (ids::displayName, name, nullptr);
            sorvel::decodeValueTreeJsonProperties (state);

            if (live->loadState (state))
                graph.setNodeDisplayName (newId, live->getDisplayName());

            const juce::ScopedLock sl (lock);
            if (const auto* info = registry.getNodeInfo (newId); info != nullptr && info->isVisualNode && sizeIsValid (info->size))
                live->setSize (info->size);
        }

        for (const auto& link : collectElements (tree, ids::connections, ids::Connections, isConnectionElement))
        {
            const int src = link.getProperty (ids::sourceNodeId, 0);
            const int srcCh = link.getProperty (ids::sourceChannel, 0);
            const int dst = link.getProperty (ids::destNodeId, 0);
            const int dstCh = link.getProperty (ids::destChannel, 0);
            const int pin = link.getProperty (ids::sourcePin, -1);

            // A link between visual nodes carries no audio: a render clone
            // leaves it out together with its endpoints.
            if (skipVisualNodes && (skippedVisualIds.count (src) > 0 || skippedVisualIds.count (dst) > 0))
                continue;

            const auto mappedSource = idMap.find (src);
            const auto mappedDest = idMap.find (dst);
            const auto linkText = juce::String (src) + ":" + juce::String (srcCh) + " -> " + juce::String (dst) + ":" + juce::String (dstCh);

            if (mappedSource == idMap.end() || mappedDest == idMap.end())
            {
                logLoadError ("GraphSerializer::loadGraphFromValueTree - ERROR: Missing connection endpoint " + linkText
                              + " (source " + (mappedSource != idMap.end() ? "ok" : "NOT FOUND")
                              + ", dest " + (mappedDest != idMap.end() ? "ok" : "NOT FOUND") + " in idMap); rejecting preset load.");
                ok = false;
                break;
            }

            if (! connections.connectNodes (mappedSource->second, srcCh, mappedDest->second, dstCh, pin))
            {
                logLoadError ("GraphSerializer::loadGraphFromValueTree - ERROR: Rejected connection " + linkText
                              + " while loading preset state.");
                ok = false;
                break;
            }
        }

        if (ok)
        {
            const int active = tree.getProperty (ids::activeOutputNode, 0);
            if (active != 0)
            {
                if (const auto it = idMap.find (active); it != idMap.end())
                    graph.setActiveOutputNode (it->second);
            }
            else if (const auto output = graph.findOutputNodeId(); output != 0)
            {
                graph.setActiveOutputNode (output);
            }
        }
    }

    if (! ok)
        return false;

    if (result != nullptr)
    {
        const juce::ScopedLock sl (lock);
        for (auto& [nodeId, info] : registry.copyNodeInfoMap())
            if (info.isUnavailable)
                result->unavailable.push_back ({ nodeId, info.nodeType, sorvel::UnavailableNode::Reason::UnknownType, false });
    }

    return true;
}

bool GraphSerializer::loadGraphState (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! (tree.hasType (ids::sorvelNodeGraph) || tree.hasType (ids::graph)))
        return false;
    return loadGraphFromValueTree (tree, false, nullptr);
}

bool GraphSerializer::loadNodeProperties (uint32_t nodeId, const juce::ValueTree& tree)
{
    {
        const juce::ScopedLock sl (lock);
        const auto* info = registry.getNodeInfo (nodeId);
        if (info == nullptr || ! tree.isValid())
            return false;

        auto live = registry.getNodeShared (nodeId);
        const bool visual = info->isVisualNode;

        if (tree.hasProperty (ids::x) && tree.hasProperty (ids::y))
            registry.setNodePosition (nodeId, { (double) tree.getProperty (ids::x, info->position.x),
                                                (double) tree.getProperty (ids::y, info->position.y) });

        const int zOrder = tree.getProperty (ids::zOrder, registry.getNodeInfo (nodeId)->zOrder);
        registry.setNodeZOrder (nodeId, zOrder);
        if (live != nullptr)
            live->setZOrder (zOrder);

        if (visual)
        {
            const juce::Point<double> size { (double) tree.getProperty (ids::sizeX, 0.0), (double) tree.getProperty (ids::sizeY, 0.0) };
            registry.setNodeSize (nodeId, size);
            if (live != nullptr)
                live->setSize (size);
        }

        const bool hasCustomData = tree.hasProperty (ids::customData);
        const auto customData = hasCustomData ? decodeCustomDataForLoad (tree.getProperty (ids::customData)) : juce::var();
        if (hasCustomData)
            registry.setNodeInfoCustomData (nodeId, customData);

        if (live != nullptr)
        {
            if (auto state = tree.getChildWithName (ids::sorvelNode).createCopy(); state.isValid())
            {
                sorvel::decodeValueTreeJsonProperties (state);
                live->loadState (state);
            }
            live->setZOrder (zOrder);
            if (tree.hasProperty (ids::name))
            {
                live->setDisplayName (tree.getProperty (ids::name).toString());
                registry.setNodeDisplayName (nodeId, tree.getProperty (ids::name).toString());
            }
            if (hasCustomData)
                live->setCustomData (customData);
        }
    }

    graph.sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
    return true;
}

//==============================================================================
juce::var GraphSerializer::makeNodeObject (uint32_t nodeId)
{
    const auto* info = registry.getNodeInfo (nodeId);
    if (info == nullptr)
        return {};

    auto* live = registry.getNodeLocked (nodeId);
    juce::var base;

    if (live != nullptr)
        base = sorvel::valueTreeToJsonVar (live->saveState());
    else if (! info->retainedSubtree.isVoid())
        base = sorvel::valueTreeToJsonVar (fromJsonVar ("SorvelNode", info->retainedSubtree));

    if (base.isVoid())
    {
        auto* empty = new juce::DynamicObject();
        empty->setProperty (ids::typeMarker, "SorvelNode");
        base = juce::var (empty);
    }

    auto* object = base.getDynamicObject();
    if (object == nullptr)
        return base;

    object->setProperty (ids::id, (int) nodeId);
    object->setProperty (ids::type, sorvel::canonicalNodeTypeName (info->nodeType));
    object->setProperty (ids::name, live != nullptr ? live->getDisplayName() : info->displayName);
    object->setProperty (ids::x, info->position.x);
    object->setProperty (ids::y, info->position.y);
    object->setProperty (ids::isVisualNode, info->isVisualNode);

    if (info->isVisualNode)
    {
        const auto size = sizeIsValid (info->size) ? info->size : (live != nullptr ? live->getSize() : juce::Point<double>());
        if (sizeIsValid (size))
        {
            object->setProperty (ids::sizeX, size.x);
            object->setProperty (ids::sizeY, size.y);
        }
        else
        {
            object->removeProperty (ids::sizeX);
            object->removeProperty (ids::sizeY);
        }
    }

    object->setProperty (ids::zOrder, live != nullptr ? live->getZOrder() : info->zOrder);

    if (! object->hasProperty (ids::customData))
    {
        auto custom = live != nullptr ? live->getCustomData() : decodeCustomDataForLoad (info->customData);
        if (! custom.isVoid())
            custom = SorvelNodes::SorvelNode::deserializeCustomDataFromStorage (custom);
        if (custom.isObject() || custom.isString())
            object->setProperty (ids::customData, custom);
    }

    return base;
}

juce::var GraphSerializer::saveGraphToJSONInternal()
{
    auto* root = new juce::DynamicObject();
    root->setProperty (ids::typeMarker, "graph");

    juce::Array<juce::var> nodes;
    for (auto& [nodeId, info] : registry.copyNodeInfoMap())
        nodes.add (makeNodeObject (nodeId));

    juce::Array<juce::var> links;
    for (auto& c : connections.getConnectionsCopy())
    {
        auto* link = new juce::DynamicObject();
        link->setProperty (ids::typeMarker, "connection");
        link->setProperty (ids::sourceNodeId, (int) c.sourceNodeId);
        link->setProperty (ids::sourceChannel, (int) c.sourceChannel);
        link->setProperty (ids::destNodeId, (int) c.destNodeId);
        link->setProperty (ids::destChannel, (int) c.destChannel);
        if (c.sourcePin >= 0)
            link->setProperty (ids::sourcePin, c.sourcePin);
        links.add (juce::var (link));
    }

    root->setProperty (ids::nodes, nodes);
    root->setProperty (ids::connections, links);

    if (const auto active = registry.getActiveOutputNodeId(); active != 0)
        root->setProperty (ids::activeOutputNode, (int) active);

    root->setProperty (ids::graphVersion, "2.0");
    return juce::var (root);
}

juce::var GraphSerializer::saveGraphToJSON()
{
    const juce::ScopedLock sl (lock);
    return saveGraphToJSONInternal();
}

juce::var GraphSerializer::saveGraphToVar()
{
    try
    {
        return saveGraphToJSON();
    }
    catch (...)
    {
        return {};
    }
}

juce::var GraphSerializer::saveCompletePresetState (sorvel::IPresetStateObserver* observer)
{
    if (observer != nullptr)
        observer->syncVisualNodeStateToGraph();

    const juce::ScopedLock sl (lock);
    auto* preset = new juce::DynamicObject();
    preset->setProperty (ids::typeMarker, "preset");
    preset->setProperty (ids::graph, saveGraphToJSONInternal());

    bool wroteViewState = false;
    if (observer != nullptr)
    {
        juce::ValueTree view (ids::viewState);
        observer->writeEditorState (view);
        if (view.isValid() && (view.getNumProperties() > 0 || view.getNumChildren() > 0))
        {
            preset->setProperty (ids::viewState, toJsonVar (view));
            wroteViewState = true;
        }
    }

    auto* metadata = new juce::DynamicObject();
    metadata->setProperty (ids::typeMarker, "metadata");
    metadata->setProperty ("version", "2.0");
    metadata->setProperty ("timestamp", juce::Time::getCurrentTime().toISO8601 (true));
    metadata->setProperty ("nodeCount", registry.getNodeCount());
    metadata->setProperty ("connectionCount", connections.getConnectionCount());
    metadata->setProperty ("hasViewState", wroteViewState);
    preset->setProperty (ids::metadata, juce::var (metadata));

    return juce::var (preset);
}

bool GraphSerializer::loadCompletePresetState (const juce::var& preset, sorvel::IPresetStateObserver* observer, bool skipVisualNodes)
{
    auto* object = preset.getDynamicObject();
    if (object == nullptr || ! object->hasProperty (ids::graph))
        return false;

    const auto tree = sorvel::jsonVarToValueTree (object->getProperty (ids::graph));
    if (! tree.isValid() || ! loadGraphFromValueTree (tree, skipVisualNodes, nullptr))
        return false;

    if (observer != nullptr && object->hasProperty (ids::viewState))
    {
        juce::WeakReference<sorvel::IPresetStateObserver> weak (observer);
        const auto view = object->getProperty (ids::viewState);
        sorvel::MessageThreadInvoker::invokeAsync ([weak, view]
        {
            const auto viewTree = sorvel::jsonVarToValueTree (view);
            if (auto* o = weak.get(); o != nullptr && viewTree.isValid())
                o->readEditorState (viewTree);
        });
    }

    return true;
}

bool GraphSerializer::loadGraphFromVar (const juce::var& json, bool skipVisualNodes, sorvel::LoadResult* result)
{
    const auto tree = sorvel::jsonVarToValueTree (json);
    if (! tree.isValid())
    {
        logLoadError ("GraphSerializer::loadGraphFromVar - fromJson() returned invalid ValueTree (missing $$type$$ markers?)");
        return false;
    }
    return loadGraphFromValueTree (tree, skipVisualNodes, result);
}

bool GraphSerializer::loadGraphFromJSON (const juce::var& json)
{
    try
    {
        notifyNodeRemovalForLoad();

        if (! json.isObject())
            return false;

        const auto tree = sorvel::jsonVarToValueTree (json);
        if (! tree.isValid())
            return false;

        ++removalNotificationDepth;
        const bool loaded = loadGraphFromValueTree (tree, false, nullptr);
        --removalNotificationDepth;
        return loaded;
    }
    catch (...)
    {
        removalNotificationDepth = 0;
        return false;
    }
}

juce::var GraphSerializer::toJsonVar (const juce::ValueTree& tree)
{
    return sorvel::valueTreeToJsonVar (tree);
}

juce::ValueTree GraphSerializer::fromJsonVar (const juce::String& expectedType, const juce::var& value)
{
    juce::var source = value;
    if (auto* object = value.getDynamicObject(); object != nullptr && ! object->hasProperty (ids::typeMarker))
    {
        auto copy = object->clone();
        copy->setProperty (ids::typeMarker, expectedType);
        source = juce::var (copy.get());
    }

    auto tree = sorvel::jsonVarToValueTree (source);
    if (tree.isValid() && tree.getType().toString() != expectedType)
    {
        juce::ValueTree retyped { juce::Identifier (expectedType) };
        retyped.copyPropertiesFrom (tree, nullptr);
        while (tree.getNumChildren() > 0)
        {
            auto child = tree.getChild (0);
            tree.removeChild (0, nullptr);
            retyped.appendChild (child, nullptr);
        }
        return retyped;
    }

    return tree;
}
