#include "SorvelNodeGraphBuildSource.h"

SorvelNodeGraphBuildSource::SorvelNodeGraphBuildSource (GraphBuildSnapshot&& s, std::optional<uint32_t> output,
                                                        std::shared_ptr<sorvel::IUnifiedGraphBuildPayload> p)
    : snapshot (std::move (s)), outputNodeOverride (output), payload (std::move (p))
{
}

std::vector<sorvel::UnifiedGraphNodeDescriptor> SorvelNodeGraphBuildSource::getBuildNodes() const
{
    std::vector<sorvel::UnifiedGraphNodeDescriptor> descriptors;
    descriptors.reserve (snapshot.nodes.size());

    for (auto& entry : snapshot.nodes)
    {
        sorvel::UnifiedGraphNodeDescriptor d;
        d.nodeId = entry.nodeId;
        d.typeName = entry.nodeType.toStdString();
        d.displayName = entry.displayName.toStdString();
        d.numInputChannels = entry.numInputChannels;
        d.numOutputChannels = entry.numOutputChannels;
        d.latencySamples = entry.latencySamples;
        if (entry.isInputProvider)
            d.properties.push_back ({ "inputProviderNodeId", std::to_string (entry.inputProviderNodeId) });
        descriptors.push_back (std::move (d));
    }

    return descriptors;
}

std::vector<sorvel::UnifiedGraphConnection> SorvelNodeGraphBuildSource::getBuildConnections() const
{
    std::vector<sorvel::UnifiedGraphConnection> links;
    links.reserve (snapshot.connections.size());
    for (auto& c : snapshot.connections)
        links.push_back ({ c.sourceNodeId, c.sourceChannel, c.destNodeId, c.destChannel });
    return links;
}

uint32_t SorvelNodeGraphBuildSource::getOutputNodeId() const
{
    return outputNodeOverride.has_value() ? *outputNodeOverride : snapshot.activeOutputNodeId;
}
