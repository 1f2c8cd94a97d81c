#pragma once

#include <cstddef>

namespace audioengine::graph
{

/**
    What a node reports about itself. An aggregate, so callers can fill it in
    order. nodeID is informational only: ids need not be unique, the graph
    identifies nodes by address.
*/
struct NodeProperties
{
    bool hasAudio = false;
    bool hasMidi = false;
    int numberOfChannels = 0;
    int latencyNumSamples = 0;
    size_t nodeID = 0;
};

} // namespace audioengine::graph
