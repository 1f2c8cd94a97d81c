#include "GraphGeneration.h"
#include "DeferredCleanupManager.h"
#include "GraphGenerationManager.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/utils/AppShutdownFlag.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <algorithm>
#include <thread>

namespace
{
    bool isMessageThreadNow()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    void markNodeRetiring (audioengine::graph::Node* node)
    {
        if (auto* graphNode = dynamic_cast<SorvelNodes::SorvelGraphNode*> (node))
            graphNode->destroying.store (true);
        else if (auto* audioNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (node))
            audioNode->markDestroying();
    }
}

GraphGeneration::GraphGeneration()
    : readerCount (std::make_shared<std::atomic<int>> (0)),
      retiring (std::make_shared<std::atomic<bool>> (false))
{
}

GraphGeneration::~GraphGeneration() = default;

void GraphGeneration::markNodesRetiring()
{
    if (retiring != nullptr)
        retiring->store (true);

    for (auto* n : engineNodes)
        markNodeRetiring (n);
    for (auto* n : extraNodes)
        markNodeRetiring (n);
    if (edgeNode != nullptr)
        edgeNode->destroying.store (true);
}

bool GraphGeneration::pollReaders() const
{
    for (int i = 0; i < drainPolls; ++i)
    {
        if (readerCount->load() == 0)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (drainPollIntervalMs));
    }

    return readerCount->load() == 0;
}

bool GraphGeneration::drainReaders()
{
    markNodesRetiring();
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (readerCount == nullptr)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return true;
    }

    if (pollReaders())
        return true;

    sorvel::logLine (sorvel::LogLevelWarn, "GraphGenerationManager",
                     "RCU drain timed out after " + juce::String (drainPolls * drainPollIntervalMs) + "ms with "
                         + juce::String (readerCount->load()) + " readers still inside generation " + juce::String ((juce::int64) id)
                         + "; the generation is kept, not freed");
    return false;
}

bool GraphGeneration::waitForReadersThenDrain()
{
    if (isMessageThreadNow() || ! sorvel::isAppShuttingDown())
    {
        markNodesRetiring();
        std::atomic_thread_fence (std::memory_order_seq_cst);

        if (readerCount != nullptr)
            pollReaders();
    }

    return drainReaders();
}

void GraphGeneration::clearUnifiedNodeConnections()
{
    if (isMessageThreadNow())
    {
        markNodesRetiring();
        std::atomic_thread_fence (std::memory_order_seq_cst);

        if (readerCount == nullptr || readerCount->load() == 0)
        {
            drainReaders();
            return;
        }

        // Readers still inside: the message thread does not block on them.
        std::weak_ptr<std::atomic<int>> weakCounter = readerCount;
        std::weak_ptr<std::atomic<bool>> weakRetiring = retiring;
        DeferredCleanupManager::getInstance().scheduleCleanup (weakCounter, [weakCounter, weakRetiring]
        {
            // The generation may be gone by now; only its shared state is touched.
            if (auto flag = weakRetiring.lock())
                flag->store (true);
        }, id);
        return;
    }

    if (sorvel::isAppShuttingDown())
    {
        drainReaders();
        return;
    }

    markNodesRetiring();
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (owner == nullptr)
        return;

    std::vector<juce::WeakReference<SorvelNodes::SorvelGraphNode>> nodes;
    for (auto* n : engineNodes)
        if (auto* graphNode = dynamic_cast<SorvelNodes::SorvelGraphNode*> (n))
            nodes.emplace_back (graphNode);

    owner->queueDeferredUnifiedNodeCleanup (id, std::move (nodes));
}

bool GraphGeneration::usesGraphNode (uint32_t nodeId) const noexcept
{
    return processingCores.count (nodeId) > 0
        || std::find (graphNodeIds.begin(), graphNodeIds.end(), nodeId) != graphNodeIds.end();
}
