#pragma once

#include "SorvelBandSplitterProcessingCore.h"

#include <audio_engine/audio_engine.h>

#include <memory>

namespace SorvelNodes
{

/**
    One band of a band splitter as a node of its own: after the splitter's
    engine node has run its core, copies that band's buffer (one channel per
    input channel) into its output, and outputs silence while the core's
    band outputs are not valid. The graph builder makes one per band that a
    connection reads.

    Threads: built on the graph-building thread; process runs on the
    processing thread after the splitter's node, takes no lock and allocates
    nothing.
*/
class BandSplitterFanOutWrapperNode final : public audioengine::graph::Node
{
public:
    BandSplitterFanOutWrapperNode (audioengine::graph::Node* splitterNode, std::shared_ptr<SorvelBandSplitterProcessingCore> core,
                                   int band, int numChannels, uint64_t nodeId);

    int getBand() const noexcept { return band; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    std::vector<audioengine::graph::Node*> getDirectInputNodes() override;
    bool isReadyToProcess() override;
    void process (ProcessContext& context) override;
    using audioengine::graph::Node::process;

private:
    audioengine::graph::Node* const source;
    const std::shared_ptr<SorvelBandSplitterProcessingCore> core;
    const int band;
    const int numChannels;
    const uint64_t ownNodeId;
};

} // namespace SorvelNodes
