#include "SorvelNodeGraph.h"
#include "GraphGenerationManager.h"

#include <sorvel_core/Models/Playback/PlaybackModeCoordinator.h>
#include <sorvel_core/Models/Playback/SafeNodePlayer.h>

void SorvelNodeGraph::createGenerationMachinery()
{
    generationManager = std::make_shared<GraphGenerationManager>();

    // Retiring the last generation that used a removed node lets the registry
    // purge it; the registry outlives the manager (the destructor resets the
    // manager first).
    auto* registry = nodeRegistry.get();
    generationManager->setNodeHolderReleaser ([registry] (uint32_t nodeId) { registry->releaseRetiredNodeHolders (nodeId); });

    juce::WeakReference<SorvelNodeGraph> weak (this);
    graphModeManager = std::make_shared<PlaybackModeCoordinator> ([weak]() -> std::shared_ptr<sorvel::IUnifiedGraphBuilder>
    {
        auto* graph = weak.get();
        if (graph == nullptr || graph->bridgeNodeFactory == nullptr)
            return nullptr;
        return std::shared_ptr<sorvel::IUnifiedGraphBuilder> (graph->bridgeNodeFactory->createUnifiedGraphBuilder (*graph).release());
    }, nullptr);
    graphModeManager->forceUnifiedMode();
}

int64_t SorvelNodeGraph::publishGraphGeneration (std::shared_ptr<GraphGeneration> generation)
{
    if (generationManager == nullptr || shuttingDown.load())
        return -1;

    publishingGeneration.store (true);
    const auto id = generationManager->publishGenerationFromGraph (std::move (generation));
    if (id > 0)
        generationManager->swapGenerationKeepingPrevious();
    publishingGeneration.store (false);
    return id;
}

bool SorvelNodeGraph::drainDeferredGraphCleanup (int budgetMs)
{
    if (generationManager == nullptr)
        return true;

    generationManager->releaseRetainedGenerations();
    return generationManager->drainRetiredGenerations (budgetMs);
}
