#pragma once

#include "audio_engine/buffer/ChannelArrayView.h"

#include <functional>

namespace audioengine::graph
{

struct NodeGraph;

/**
    What a node is prepared with. Nodes read only sampleRate and blockSize;
    the remaining members are accepted for callers that fill them in and are
    otherwise ignored (no buffer pooling, no state carried from a replaced
    graph).
*/
struct PlaybackInitialisationInfo
{
    double sampleRate = 0.0;
    int blockSize = 0;
    NodeGraph* nodeGraph = nullptr;
    const NodeGraph* nodeGraphToReplace = nullptr;
    std::function<buffer::ChannelArrayView<float> (buffer::Size)> allocateAudioBuffer;
    std::function<void (buffer::ChannelArrayView<float>&&)> deallocateAudioBuffer;
    bool enableNodeMemorySharing = false;
};

} // namespace audioengine::graph
