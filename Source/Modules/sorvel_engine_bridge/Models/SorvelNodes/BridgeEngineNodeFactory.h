#pragma once

#include <sorvel_core/Models/NodeGraph/NodeFactories.h>

namespace sorvel
{

/**
    The engine node factory the bridge installs for every graph of the
    process: hosted plug-in nodes come from here, so a saved graph or preset
    that names a plug-in gets a real node instead of an unavailable
    placeholder; pitch-shift nodes (the time-stretcher lives here) too. Nodes this module does not make yet stay empty, and the
    graph keeps its own unified builder.
*/
class BridgeEngineNodeFactory final : public IEngineNodeFactory
{
public:
    /** The process-wide instance. */
    static BridgeEngineNodeFactory& instance();

    /** Makes instance() every new graph's engine node factory. Idempotent. */
    static void installForAllGraphs();

    std::shared_ptr<SorvelNodes::SorvelAudioNode> createExternalPluginNode (uint32_t nodeId, const PluginIdentifierDTO& plugin) override;
    std::shared_ptr<SorvelNodes::SorvelAudioNode> createPitchShiftNode (uint32_t nodeId) override;
    std::unique_ptr<IUnifiedGraphBuilder> createUnifiedGraphBuilder (SorvelNodeGraph&) override { return {}; }
};

} // namespace sorvel
