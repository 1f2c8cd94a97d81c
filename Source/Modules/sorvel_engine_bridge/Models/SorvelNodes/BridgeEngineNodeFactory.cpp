#include "BridgeEngineNodeFactory.h"
#include "ExternalPluginNodeFactory.h"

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

} // namespace sorvel
