#include "BridgeEngineNodeFactory.h"
#include "ExternalPluginNodeFactory.h"
#include "pitch/SorvelPitchShiftNode.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>

namespace sorvel
{

BridgeEngineNodeFactory& BridgeEngineNodeFactory::instance()
{
    static BridgeEngineNodeFactory factory;
    return factory;
}

void BridgeEngineNodeFactory::installForAllGraphs()
{
    SorvelNodeGraph::setSharedEngineNodeFactory (&instance());
}

std::shared_ptr<SorvelNodes::SorvelAudioNode> BridgeEngineNodeFactory::createExternalPluginNode (uint32_t nodeId,
                                                                                                const PluginIdentifierDTO& plugin)
{
    return SorvelNodes::createExternalPluginNode (nodeId, plugin.descriptionXml);
}

std::shared_ptr<SorvelNodes::SorvelAudioNode> BridgeEngineNodeFactory::createPitchShiftNode (uint32_t nodeId)
{
    return std::make_shared<SorvelNodes::SorvelPitchShiftNode> ((int32_t) nodeId);
}

} // namespace sorvel
