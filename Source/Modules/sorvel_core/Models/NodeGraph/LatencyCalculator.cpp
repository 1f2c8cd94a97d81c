#include "LatencyCalculator.h"
#include "UnifiedGraphBuilder.h"

#include <algorithm>
#include <map>
#include <set>

LatencyCalculator::Result LatencyCalculator::calculate (const GraphBuildSnapshot& snapshot, uint32_t outputNodeId)
{
    const auto output = UnifiedGraphBuilder::resolveOutputNode (snapshot, outputNodeId != 0 ? std::optional<uint32_t> (outputNodeId) : std::nullopt);
    if (output == 0)
        return {};

    std::map<uint32_t, int32_t> own;
    for (auto& n : snapshot.nodes)
        own[n.nodeId] = std::max (n.latencySamples, 0);

    std::map<uint32_t, std::set<uint32_t>> sourcesOf;
    for (auto& c : snapshot.connections)
        sourcesOf[c.destNodeId].insert (c.sourceNodeId);

    // Longest path by iterative depth-first search with three colours; a node
    // met again while open closes a cycle.
    enum : uint8_t { fresh = 0, open = 1, done = 2 };
    std::map<uint32_t, uint8_t> colour;
    std::map<uint32_t, int32_t> arrival;   // latency at the node's output
    std::vector<std::pair<uint32_t, bool>> stack { { output, false } };

    while (! stack.empty())
    {
        auto [id, expanded] = stack.back();
        stack.pop_back();

        if (expanded)
        {
            int32_t upstream = 0;
            for (auto s : sourcesOf[id])
                upstream = std::max (upstream, arrival[s]);
            arrival[id] = upstream + own[id];
            colour[id] = done;
            continue;
        }

        if (colour[id] == done)
            continue;
        if (colour[id] == open)
            return {};

        colour[id] = open;
        stack.push_back ({ id, true });
        for (auto s : sourcesOf[id])
        {
            if (colour[s] == open)
                return {};
            if (colour[s] == fresh)
                stack.push_back ({ s, false });
        }
    }

    return { true, arrival[output] };
}
