#pragma once

#include "audio_engine/graph/Node.h"

#include <memory>
#include <vector>

namespace audioengine::graph
{

/**
    Sums the audio and merges the MIDI of its inputs. Before playback its
    transform puts a LatencyNode in front of every input whose latency is below
    the largest, so that all inputs arrive sample-aligned.
*/
class SummingNode final : public Node
{
public:
    /** Over the given nodes, referenced and not owned. */
    explicit SummingNode (std::vector<Node*> inputs);

    /** Over the given nodes, owned. An empty list gives a silent node with no inputs. */
    explicit SummingNode (std::vector<std::unique_ptr<Node>> inputs = {});

    ~SummingNode() override;

    /** Sums in double precision when on and there are at least two inputs. Call before preparation. */
    void setDoubleProcessingPrecision (bool shouldSumInDoublePrecision);

    NodeProperties getNodeProperties() override;
    std::vector<Node*> getDirectInputNodes() override;
    bool transform (Node& rootNode) override;
    void prepareToPlay (const PlaybackInitialisationInfo&) override;
    void process (ProcessContext&) override;
    size_t getAllocatedBytes() const override;

private:
    std::vector<std::unique_ptr<Node>> ownedNodes;
    std::vector<Node*> inputs;
    bool useDoublePrecision = false;
    bool hasTransformed = false;
    buffer::ChannelArrayBuffer<double> doubleBuffer;
};

} // namespace audioengine::graph
