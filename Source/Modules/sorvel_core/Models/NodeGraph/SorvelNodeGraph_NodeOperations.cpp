// Adding, removing, finding and changing the nodes of a graph.

#include "SorvelNodeGraph.h"
#include "GraphGenerationManager.h"

#include "GraphSerializer.h"

#include <sorvel_core/Models/NodeGraph/NodeTypeNames.h>
#include <sorvel_core/Models/SorvelNodes/base/LoudnessConsumer.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

using namespace SorvelNodes;

juce::String SorvelNodeGraph::resolveNodeType (const juce::String& nodeType)
{
    auto type = nodeType;

    if (NodeTypeUtils::isVisualizerNode (nodeType))
    {
        if (NodeTypeUtils::areEquivalentNodeTypes (nodeType, "Level Meter"))             type = "LevelMeterTap";
        else if (NodeTypeUtils::areEquivalentNodeTypes (nodeType, "Spectrum Analyzer"))  type = "SpectrumTap";
        else if (NodeTypeUtils::areEquivalentNodeTypes (nodeType, "Waveform Scope"))     type = "WaveformScopeTap";
        else if (NodeTypeUtils::areEquivalentNodeTypes (nodeType, "Vector Scope"))       type = "VectorScopeTap";
        else if (NodeTypeUtils::areEquivalentNodeTypes (nodeType, "Phase Correlation"))  type = "PhaseCorrelationTap";
        else if (sorvel::isExplicitTapNodeType (nodeType))                              type = sorvel::canonicalNodeTypeName (nodeType);
    }

    return sorvel::canonicalNodeTypeName (type);
}

NodeInfo SorvelNodeGraph::makeNodeInfo (uint32_t nodeId, const juce::String& type, const juce::String& displayName,
                                        juce::Point<double> position, const SorvelNode* node) const
{
    NodeInfo info;
    info.nodeId = nodeId;
    info.nodeType = type == "RadioDistortion" ? juce::String ("Radio Distortion")
                  : type == "ExternalPlugin"  ? juce::String ("External Plugin")
                                              : sorvel::displayNodeTypeName (type);
    info.displayName = displayName.isNotEmpty() ? displayName : type;
    info.position = position;
    info.isVisualNode = stubNodeFactory->isVisualNodeType (type);
    info.customData = node != nullptr ? node->getCustomData() : juce::var();
    if (info.customData.isVoid() || info.customData.isUndefined())
        info.customData = juce::var (new juce::DynamicObject());
    return info;
}

void SorvelNodeGraph::installParameterCallback (SorvelAudioNode& node, uint32_t nodeId)
{
    if (auto* adapter = node.getParameterAdapter())
    {
        juce::WeakReference<SorvelNodeGraph> weak (this);
        adapter->setParameterChangedCallback ([weak, nodeId] (const juce::String& name, float)
        {
            if (auto* g = weak.get(); g != nullptr && ! g->isShuttingDown())
                g->notifyParameterChanged (nodeId, name);
        });
    }
}

void SorvelNodeGraph::notifyParameterChanged (uint32_t, const juce::String&)
{
    if (rebuildSuppressed || batchOperationActive)
        return;

    // A listener that changes another parameter while this message goes out
    // would otherwise send one more message per nested change.
    if (parameterNotifyActive.exchange (true))
        return;
    sendChangeMessage (ChangeType::Parameter, ChangeOrigin::External);
    parameterNotifyActive.store (false);
}

bool SorvelNodeGraph::canUpdatePlayer() const
{
    return ! shouldDeferGraphOperations();
}

void SorvelNodeGraph::afterStructuralAdd (bool)
{
    invalidateGraphCaches();

    if (batchOperationActive || ! canUpdatePlayer())
        rebuildGuardState->topologyRebuildPending = true;
    else
        requestUnifiedRebuild (GraphRebuildCoordinator::GraphTopologyChanged);

    if (! rebuildSuppressed && ! batchOperationActive)
        sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
}

//==============================================================================
unsigned SorvelNodeGraph::addNode (const juce::String& nodeType, juce::Point<double> position)
{
    return addNode (nodeType, {}, position);
}

unsigned SorvelNodeGraph::addNode (const juce::String& nodeType, const juce::String& displayName, juce::Point<double> position)
{
    const juce::ScopedLock sl (nodeLock);

    if (shuttingDown.load())
        return 0;

    if (nodeRegistry->getNodeCounts().first >= maxLiveNodes)
    {
        reportNodeError (4, "Maximum node limit (" + juce::String (maxLiveNodes) + ") reached");
        return 0;
    }

    const auto type = resolveNodeType (nodeType);
    const bool isVisual = stubNodeFactory->isVisualNodeType (type);
    uint32_t id = 0;

    if (type == "Input")
    {
        if (nodeRegistry->hasNodeOfType ("Input"))
            return nodeRegistry->findNodeByType ("Input").value_or (0);
        id = 1;
    }
    else if (type == "Output")
    {
        id = nodeRegistry->hasNode (2) ? nodeRegistry->allocateNodeId() : 2;
    }
    else
    {
        if (isVisual)
            nodeRegistry->raiseNextNodeId (firstVisualNodeId);
        id = nodeRegistry->allocateNodeId();
    }

    std::shared_ptr<SorvelNode> node;
    try
    {
        node = createNodeOfType (type, id);
    }
    catch (const std::exception& e)
    {
        reportNodeError (4, "Exception creating node: " + juce::String (e.what()));
        return 0;
    }

    if (node == nullptr)
    {
        reportNodeError (4, "Failed to create node of type '" + type + "'");
        return 0;
    }

    const auto name = displayName.isNotEmpty() ? displayName : type;

    if (! registerCreatedNode (node, id, type, name, position, isVisual))
        return 0;

    if (nodeType == "Output" && nodeRegistry->getActiveOutputNodeId() == 0)
        nodeRegistry->setActiveOutputNodeIdIfUnset (id);

    afterStructuralAdd (true);
    return id;
}

bool SorvelNodeGraph::registerCreatedNode (const std::shared_ptr<SorvelNode>& node, unsigned id, const juce::String& type,
                                           const juce::String& name, juce::Point<double> position, bool isVisual)
{
    auto* audioNode = dynamic_cast<SorvelAudioNode*> (node.get());
    if (audioNode != nullptr)
        audioNode->graphServices = static_cast<sorvel::INodeGraphServices*> (this);

    node->setDisplayName (name);
    const auto info = makeNodeInfo (id, type, name, position, node.get());
    node->setPositionQuietly (position);

    if (audioNode != nullptr)
        installParameterCallback (*audioNode, id);

    if (! nodeRegistry->insertNode (node, info))
        return false;

    if (! isVisual && prepared && sampleRate > 0.0)
        prepareAllNodesForPlayback (sampleRate, blockSize);

    return true;
}

unsigned SorvelNodeGraph::addNodeWithId (const juce::String& nodeType, const juce::String& displayName,
                                         juce::Point<double> position, unsigned nodeId)
{
    if (nodeId == 0)
        return addNode (nodeType, displayName, position);

    const juce::ScopedLock sl (nodeLock);

    if (shuttingDown.load() || nodeRegistry->hasNode (nodeId))
        return 0;

    const auto type = resolveNodeType (nodeType);
    const bool isVisual = stubNodeFactory->isVisualNodeType (type);

    std::shared_ptr<SorvelNode> node;
    try
    {
        node = createNodeOfType (type, nodeId);
    }
    catch (const std::exception&)
    {
        return 0;
    }

    nodeRegistry->raiseNextNodeId (nodeId + 1);
    const auto name = displayName.isNotEmpty() ? displayName : type;

    if (node == nullptr)
    {
        // A type the factory cannot make stays in the document as a placeholder.
        auto info = makeNodeInfo (nodeId, type, name, position, nullptr);
        info.isUnavailable = ! isVisual;
        if (graphSerializer != nullptr)
            info.retainedSubtree = graphSerializer->pendingNodeState;   // a document load's element, written back on save
        if (! nodeRegistry->insertNodeInfoOnly (info))
            return 0;
    }
    else
    {
        if (! registerCreatedNode (node, nodeId, type, name, position, isVisual))
            return 0;
    }

    if (nodeType == "Output" && nodeRegistry->getActiveOutputNodeId() == 0)
        nodeRegistry->setActiveOutputNodeIdIfUnset (nodeId);

    afterStructuralAdd (false);
    return nodeId;
}

unsigned SorvelNodeGraph::addExternalPluginNode (const sorvel::PluginIdentifierDTO& plugin, juce::Point<double> position)
{
    const juce::ScopedLock sl (nodeLock);

    // The same guards as addNode: no node is added to a graph being torn down
    // or past the node limit.
    if (shuttingDown.load())
        return 0;

    if (nodeRegistry->getNodeCounts().first >= maxLiveNodes)
    {
        reportNodeError (4, "Maximum node limit (" + juce::String (maxLiveNodes) + ") reached");
        return 0;
    }

    const auto id = nodeRegistry->allocateNodeId();
    auto node = bridgeNodeFactory->createExternalPluginNode (id, plugin);
    if (node == nullptr)
        return 0;

    node->graphServices = static_cast<sorvel::INodeGraphServices*> (this);
    node->setDisplayName (plugin.displayName);

    auto info = makeNodeInfo (id, "ExternalPlugin", plugin.displayName, position, node.get());
    info.isVisualNode = false;
    node->setPositionQuietly (position);
    installParameterCallback (*node, id);

    if (! nodeRegistry->insertNode (node, info))
        return 0;

    afterStructuralAdd (false);
    return id;
}

bool SorvelNodeGraph::removeNode (unsigned nodeId)
{
    if (! nodeRegistry->hasNode (nodeId))
        return false;

    // Editors and views drop the node while no lock is held.
    std::vector<RemovalCallbackEntry> callbacks;
    {
        const juce::ScopedLock cl (nodeRemovalCallbackLock);
        callbacks = nodeRemovalCallbacks;
    }
    for (auto& c : callbacks)
        if (c.fn)
            c.fn (nodeId);

    {
        const juce::ScopedLock sl (nodeLock);
        if (! nodeRegistry->hasNode (nodeId))
            return false;

        if (auto* audio = nodeRegistry->getAudioNode (nodeId))
            if (auto* adapter = audio->getParameterAdapter())
                adapter->setParameterChangedCallback ({});

        nodeRegistry->markPendingRemoval (nodeId);
    }

    invalidateGraphCaches();

    bool retired = false;
    {
        const juce::ScopedLock sl (nodeLock);
        bool wasActiveOutput = false;

        if (nodeRegistry->hasNode (nodeId))
        {
            // A generation that uses the node keeps a holder on it; the
            // generation code releases it when the last such generation is destroyed.
            const bool heldByGeneration = generationManager != nullptr && generationManager->isGraphNodeHeld (nodeId);
            retired = nodeRegistry->retireNode (nodeId, false, heldByGeneration, wasActiveOutput);
        }

        connectionManager->removeConnectionsForNode (nodeId);
        nodeRegistry->eraseNodeInfo (nodeId);
        nodeRegistry->markNodeAndDownstreamDirty (nodeId, connectionManager->getConnections());
        invalidateGraphCaches();
    }

    if (! retired)
        return false;

    if (batchOperationActive)
        rebuildGuardState->topologyRebuildPending = true;
    else
    {
        requestUnifiedRebuild (GraphRebuildCoordinator::GraphTopologyChanged);
        if (! rebuildSuppressed)
            sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
    }

    return true;
}

//==============================================================================
SorvelNode* SorvelNodeGraph::getNode (uint32_t nodeId)           { return nodeRegistry->getNode (nodeId); }
SorvelNode* SorvelNodeGraph::tryGetNode (uint32_t nodeId)        { return nodeRegistry->tryGetNode (nodeId); }
SorvelNode* SorvelNodeGraph::getNodeBlocking (uint32_t nodeId)   { return nodeRegistry->getNodeLocked (nodeId); }
SorvelAudioNode* SorvelNodeGraph::getAudioNode (uint32_t nodeId) { return nodeRegistry->getAudioNode (nodeId); }
SorvelNode* SorvelNodeGraph::getVisualNode (uint32_t nodeId)     { return nodeRegistry->getVisualNode (nodeId); }
SorvelNode* SorvelNodeGraph::getEditableVisualNode (unsigned)    { return nullptr; }
const NodeInfo* SorvelNodeGraph::getNodeInfo (unsigned nodeId)   { return nodeRegistry->getNodeInfo (nodeId); }
juce::Array<NodeInfo> SorvelNodeGraph::getAllNodeInfo()          { return nodeRegistry->getAllNodeInfos(); }
juce::Array<uint32_t> SorvelNodeGraph::getAllNodeIds()           { return nodeRegistry->getAllNodeIds(); }

juce::Array<uint32_t> SorvelNodeGraph::getOutputNodeIds()
{
    juce::Array<uint32_t> ids;
    for (auto id : nodeRegistry->getOutputNodeIds())
        ids.add (id);
    ids.sort();
    return ids;
}

uint32_t SorvelNodeGraph::findOutputNodeId()
{
    const juce::ScopedLock sl (nodeLock);
    for (auto& info : nodeRegistry->getAllNodeInfos())
        if (info.nodeType == "Output")
            return info.nodeId;
    return 0;
}

bool SorvelNodeGraph::hasIncomingConnection (uint32_t nodeId)
{
    return connectionManager->hasIncomingConnection (nodeId);
}

int SorvelNodeGraph::getNodeLatencySamples (uint32_t nodeId)
{
    auto* audio = nodeRegistry->getAudioNode (nodeId);
    return audio != nullptr ? audio->getLatencySamples() : 0;
}

juce::StringArray SorvelNodeGraph::getLoadedPluginNames()
{
    // Hosted plug-in nodes come with the plug-in hosting code; a graph
    // without them has no plug-in that prepared.
    return {};
}

juce::StringArray SorvelNodeGraph::getPluginsFailedToPrepare()
{
    return {};
}

//==============================================================================
void SorvelNodeGraph::setNodePosition (uint32_t nodeId, juce::Point<double> position)
{
    nodeRegistry->setNodePosition (nodeId, position);
}

void SorvelNodeGraph::setNodePositionAndNotify (unsigned nodeId, juce::Point<double> position)
{
    setNodePosition (nodeId, position);
    if (! rebuildSuppressed)
        sendChangeMessage (ChangeType::Visual, ChangeOrigin::External);
}

void SorvelNodeGraph::setNodeSizeSilently (uint32_t nodeId, juce::Point<double> size)
{
    nodeRegistry->setNodeSize (nodeId, size);
}

void SorvelNodeGraph::setNodeZOrder (uint32_t nodeId, int32_t zOrder)
{
    const juce::ScopedLock sl (nodeLock);
    nodeRegistry->setNodeZOrder (nodeId, zOrder);
    if (auto* node = nodeRegistry->getNodeLocked (nodeId))
        node->setZOrder (zOrder);
}

void SorvelNodeGraph::setNodeCustomData (uint32_t nodeId, const juce::var& data)
{
    nodeRegistry->setNodeInfoCustomData (nodeId, data);
}

void SorvelNodeGraph::setNodeDisplayName (uint32_t nodeId, const juce::String& name)
{
    auto newName = name;

    if (newName.isEmpty())
        if (auto* node = nodeRegistry->getNodeLocked (nodeId))
            newName = node->getDisplayName();

    if (nodeRegistry->setNodeDisplayName (nodeId, newName))
        sendChangeMessage (ChangeType::Visual, ChangeOrigin::External);
}

bool SorvelNodeGraph::setNodeProperty (unsigned nodeId, const juce::Identifier& key, const juce::var& value)
{
    NodeInfo info;
    {
        const juce::ScopedLock sl (nodeLock);
        auto* stored = nodeRegistry->getNodeInfo (nodeId);
        if (stored == nullptr)
            return false;
        info = *stored;
    }

    if (key == juce::Identifier ("zOrder"))
        setNodeZOrder (nodeId, static_cast<int32_t> (value));
    else if (key == juce::Identifier ("customData"))
        nodeRegistry->setNodeInfoCustomData (nodeId, value);
    else if (key == juce::Identifier ("x") || key == juce::Identifier ("y"))
    {
        const bool isX = key == juce::Identifier ("x");
        const auto x = static_cast<double> (static_cast<float> (isX ? static_cast<double> (value) : info.position.x));
        const auto y = static_cast<double> (static_cast<float> (isX ? info.position.y : static_cast<double> (value)));
        setNodePositionAndNotify (nodeId, { x, y });
        return true;
    }
    else
        return false;

    if (! rebuildSuppressed)
        sendChangeMessage (ChangeType::Visual, ChangeOrigin::External);
    return true;
}

juce::var SorvelNodeGraph::getNodeProperty (uint32_t nodeId, const juce::Identifier& key)
{
    const juce::ScopedLock sl (nodeLock);
    auto* info = nodeRegistry->getNodeInfo (nodeId);
    if (info == nullptr)
        return {};

    if (key == juce::Identifier ("zOrder"))     return info->zOrder;
    if (key == juce::Identifier ("customData")) return info->customData;
    if (key == juce::Identifier ("x"))          return info->position.x;
    if (key == juce::Identifier ("y"))          return info->position.y;
    return {};
}

bool SorvelNodeGraph::setNodeParameter (uint32_t nodeId, const juce::String& parameterName, float value)
{
    const juce::ScopedLock sl (nodeLock);
    auto* audio = nodeRegistry->getAudioNode (nodeId);

    // A value the node would ignore is not reported as set.
    if (audio == nullptr || ! std::isfinite (value))
        return false;

    audio->setFiniteParameterValue (parameterName, value);

    // The core the playing generation runs for this node follows at once;
    // "bypass" is its bypass flag, whether or not the node has such a parameter.
    if (auto core = nodeRegistry->getProcessingCoreRegistry().find (nodeId))
    {
        if (parameterName == "bypass")
            core->setBypassed (audio->isBypassed());
        else
            core->setParameterFromNode (parameterName, value);
    }

    nodeRegistry->markNodeAndDownstreamDirty (nodeId, connectionManager->getConnections());
    notifyParameterChanged (nodeId, parameterName);
    return true;
}

float SorvelNodeGraph::getNodeParameter (uint32_t nodeId, const juce::String& parameterName)
{
    const juce::ScopedLock sl (nodeLock);
    auto* audio = nodeRegistry->getAudioNode (nodeId);
    return audio != nullptr ? audio->getParameterValue (parameterName) : 0.0f;
}

void SorvelNodeGraph::prepareAllNodesForPlayback (double rate, int size)
{
    nodeRegistry->forEachAudioNode ([this, rate, size] (uint32_t, SorvelAudioNode& node)
    {
        try
        {
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = rate;
            info.blockSize = size;
            info.nodeGraph = preparationNodeGraph.get();
            node.prepareToPlay (info);
        }
        catch (const std::exception&) {}
    });
}

//==============================================================================
bool SorvelNodeGraph::setActiveOutputNode (unsigned nodeId)
{
    const juce::ScopedLock sl (nodeLock);
    return setActiveOutputNodeNoLock (nodeId);
}

void SorvelNodeGraph::clearActiveOutputNode()
{
    setActiveOutputNode (0);
}

uint32_t SorvelNodeGraph::getActiveOutputNodeId()
{
    return nodeRegistry->getActiveOutputNodeId();
}

bool SorvelNodeGraph::setActiveOutputNodeNoLock (uint32_t nodeId)
{
    if (nodeId != 0 && ! (nodeRegistry->hasNode (nodeId) && nodeRegistry->nodeHasType (nodeId, "Output")))
        return false;

    if (nodeRegistry->getActiveOutputNodeId() == nodeId)
        return true;

    nodeRegistry->setActiveOutputNodeId (nodeId);
    nodeRegistry->clearAllDirty();
    invalidateGraphCaches();
    recomputeActivePathFromTopology();

    if (! prepared || batchOperationActive || ! canUpdatePlayer())
        rebuildGuardState->topologyRebuildPending = true;
    else
        requestUnifiedRebuild (GraphRebuildCoordinator::GraphTopologyChanged);

    if (! rebuildSuppressed && ! batchOperationActive)
        sendChangeMessage (ChangeType::Topology, ChangeOrigin::External);
    return true;
}

void SorvelNodeGraph::recomputeActivePathFromTopology()
{
    if (shuttingDown.load())
        return;

    const auto outputId = nodeRegistry->getActiveOutputNodeId();
    if (outputId == 0)
    {
        nodeRegistry->keepActivePathSet (nullptr);
        return;
    }

    const auto connections = connectionManager->getConnections();
    auto path = std::make_shared<NodeRegistry::ActivePathSet>();

    std::vector<uint32_t> pending { outputId };
    while (! pending.empty())
    {
        const auto id = pending.back();
        pending.pop_back();
        if (! path->insert (id).second)
            continue;
        for (auto& c : connections)
            if (c.destNodeId == id)
                pending.push_back (c.sourceNodeId);
    }

    std::vector<uint32_t> taps;
    for (auto& c : connections)
        if (path->count (c.sourceNodeId) > 0)
            if (auto* info = nodeRegistry->getNodeInfo (c.destNodeId); info != nullptr && sorvel::isExplicitTapNodeType (info->nodeType))
                taps.push_back (c.destNodeId);
    path->insert (taps.begin(), taps.end());

    nodeRegistry->keepActivePathSet (std::move (path));
}

void SorvelNodeGraph::distributeSourceLoudness (double sourcePeak, double sourceRms, double sourceLufs)
{
    nodeRegistry->forEachAudioNode ([=] (uint32_t, SorvelAudioNode& node)
    {
        if (auto* consumer = dynamic_cast<LoudnessConsumer*> (&node); consumer != nullptr && consumer->needsLoudnessData())
            consumer->setSourceLoudness (static_cast<float> (sourcePeak), static_cast<float> (sourceRms), static_cast<float> (sourceLufs));
    });
}

void SorvelNodeGraph::setWarningPresenter (WarningPresenter presenter)
{
    warningPresenter = std::move (presenter);
}

void SorvelNodeGraph::showMissingPathAlertOnce (const juce::String&)
{
    if (missingPathAlertShown.exchange (true))
        return;

    if (sorvel::isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS") || ! warningPresenter)
        return;

    warningPresenter ("No Audio Path",
                      "No valid audio path from Input to Output.\n\nPlease connect at least one node chain to the Output node.");
}

//==============================================================================
void SorvelNodeGraph::reportNodeError (int32_t code, const juce::String& message)
{
    const juce::ScopedLock sl (nodeErrorLock);
    lastNodeError = { code, message };
}

SorvelNodeGraph::NodeError SorvelNodeGraph::getLastNodeError() const
{
    const juce::ScopedLock sl (nodeErrorLock);
    return lastNodeError;
}
