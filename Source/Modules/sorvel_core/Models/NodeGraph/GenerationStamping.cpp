#include "GenerationStamping.h"
#include "GenerationGuardedNode.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>

namespace sorvel
{

void applyGenerationIdToNode (audioengine::graph::Node* node, uint64_t generationId,
                              std::weak_ptr<std::atomic<int>> readers,
                              std::weak_ptr<std::atomic<bool>> retiring)
{
    if (node == nullptr)
        return;

    if (auto* graphNode = dynamic_cast<SorvelNodes::SorvelGraphNode*> (node))
    {
        graphNode->generation.store (generationId);
        auto locked = readers.lock();
        graphNode->generationReaders.store (locked.get());
        return;
    }

    if (auto* guarded = dynamic_cast<graph::GenerationGuardedNode*> (node))
    {
        guarded->setGenerationReaders (std::move (readers), std::move (retiring));
        return;
    }

    if (auto* audioNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (node))
        audioNode->setGenerationReaders (readers);
}

} // namespace sorvel
