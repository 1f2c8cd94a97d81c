#pragma once

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <cstdint>

class SorvelNodeGraph;

namespace sorvel
{

class IRenderPipelineGraph;

/** The channel count a file is written with: mono 1 and stereo 2 whatever
    the graph yields, "same as source" the source's count (at least 1), and
    "graph defined" graphChannels, or the source's count when the graph
    reports none (0). */
int resolveOutputChannelCount (const SorvelNodes::RenderSettings& settings, int graphChannels, int sourceChannels);

/** The channel count that reaches an Output node (0: every Output node, the
    active one first), found by walking upstream level by level. The nearest
    level with an explicit channel transform (a converter's count, a summing
    node's stereo, a wide panner layout, the widest used outlet of a splitter
    or mixer, a core with a fixed output count) decides. Without one the
    Input node's count (fallbackChannels when no Input is reached) is raised
    to the largest minimum output count of the nodes passed, so a reverb
    widens mono to stereo but never narrows a wider signal. Never below 1. */
int resolveEffectiveChannelCount (SorvelNodeGraph& graph, uint32_t outputNodeId, int fallbackChannels);

/** Makes targetOutputNodeId (0: the active output) the active output and
    stores channels as its channel count; other Output nodes keep theirs.
    A count below 1, or no such output, changes nothing. */
void applyOutputChannelCount (IRenderPipelineGraph& graph, int channels, uint32_t targetOutputNodeId);

} // namespace sorvel
