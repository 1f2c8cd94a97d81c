#pragma once

#include <sorvel_core/Models/NodeGraph/GraphBuildSnapshot.h>

/**
    The cumulative latency of a graph: the longest sum of node latencies on
    any path from an input source to the output (parallel branches give
    their maximum, because the summing points align them to the slowest).

    The result is invalid for a graph with a cycle or without the output
    node; callers then report 0. A plain function of a snapshot: any thread.
*/
class LatencyCalculator
{
public:
    struct Result
    {
        bool valid = false;
        int32_t latencySamples = 0;
    };

    /** The latency at the output (0 or the snapshot's active output, else its first "Output"). */
    static Result calculate (const GraphBuildSnapshot& snapshot, uint32_t outputNodeId = 0);
};
