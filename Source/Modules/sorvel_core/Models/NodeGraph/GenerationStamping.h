#pragma once

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace sorvel
{

/**
    Stamps an engine node of a generation under construction with the
    generation's id and where its reader counter (and, for guarded nodes, its
    retiring flag) lives. The first kind that matches wins: a
    SorvelGraphNode stores the id and the counter; a GenerationGuardedNode
    stores counter and flag; a SorvelAudioNode used directly as an engine node
    stores the counter. A null node or any other kind: nothing. An expired
    reference stores null. Id 0 is stored like any other. Graph-building
    thread, before the generation is published.
*/
void applyGenerationIdToNode (audioengine::graph::Node* node, uint64_t generationId,
                              std::weak_ptr<std::atomic<int>> readers,
                              std::weak_ptr<std::atomic<bool>> retiring);

} // namespace sorvel
