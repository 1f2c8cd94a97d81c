// The graph's side of offline-render preparation: the fingerprint that names
// a graph state, the capability pre-pass, the nodes' preparation hooks with
// cancellation, and the parameter snapshot taken when a render starts.

#include "SorvelNodeGraph.h"

#include <sorvel_core/Models/SorvelNodes/base/LoudnessConsumer.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace
{
constexpr uint64_t offlinePrepFnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t offlinePrepFnvPrime = 0x100000001b3ULL;

uint64_t offlinePrepFnv1a (const juce::String& text)
{
    uint64_t h = offlinePrepFnvBasis;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        h ^= (uint8_t) *p;
        h *= offlinePrepFnvPrime;
    }
    return h;
}

uint64_t offlinePrepSignExtend (int value) noexcept { return (uint64_t) (int64_t) value; }
}

//==============================================================================
sorvel::GraphFingerprint SorvelNodeGraph::computeGraphFingerprint()
{
    sorvel::GraphFingerprint fingerprint;
    uint64_t h = offlinePrepFnvBasis;

    const juce::ScopedLock sl (nodeLock);

    auto ids = nodeRegistry->getAllNodeIds();
    ids.sort();
    for (auto id : ids)
    {
        h = sorvel::combineFingerprint (h, id);
        if (auto* audio = nodeRegistry->getAudioNode (id))
            h = sorvel::combineFingerprint (h, audio->computeParameterHash());
        else if (const auto* info = nodeRegistry->getNodeInfo (id); info != nullptr && ! info->isVisualNode && ! info->retainedSubtree.isVoid())
        {
            // The state kept for a node that could not be made still decides
            // what the graph renders once it can.
            const auto text = juce::JSON::toString (info->retainedSubtree, true, 15);
            h = sorvel::combineFingerprint (h, offlinePrepFnv1a (text));
        }
    }

    auto links = connectionManager->getConnections();
    std::sort (links.begin(), links.end(), [] (const auto& a, const auto& b)
    {
        return std::tie (a.sourceNodeId, a.sourceChannel, a.destNodeId, a.destChannel)
             < std::tie (b.sourceNodeId, b.sourceChannel, b.destNodeId, b.destChannel);
    });
    for (const auto& c : links)
    {
        h = sorvel::combineFingerprint (h, (uint64_t) (uint32_t) c.sourceNodeId);
        h = sorvel::combineFingerprint (h, offlinePrepSignExtend (c.sourceChannel));
        h = sorvel::combineFingerprint (h, (uint64_t) (uint32_t) c.destNodeId);
        h = sorvel::combineFingerprint (h, offlinePrepSignExtend (c.destChannel));
    }

    fingerprint.hash = h;
    fingerprint.nodeCount = ids.size();
    fingerprint.connectionCount = (int32_t) links.size();
    return fingerprint;
}

SorvelNodes::OfflineRenderCapabilities SorvelNodeGraph::collectOfflineRenderCapabilities()
{
    SorvelNodes::OfflineRenderCapabilities capabilities;
    for (auto& node : collectAudioNodesForRender())
    {
        capabilities |= node->getOfflineRenderCapabilities();
        if (auto* consumer = dynamic_cast<SorvelNodes::LoudnessConsumer*> (node.get()); consumer != nullptr && consumer->needsLoudnessData())
            capabilities.needsSourceLoudness = true;
    }
    return capabilities;
}

sorvel::OfflineRenderAggregateResult SorvelNodeGraph::prepareNodesForOfflineRender (const SorvelNodes::OfflineRenderPreparationContext& context)
{
    using SorvelNodes::FinalizationSeverity;

    sorvel::OfflineRenderAggregateResult result;
    result.renderId = context.renderId;

    auto cancelled = [&context]
    {
        try
        {
            return context.isCancelled();
        }
        catch (...)
        {
            return true;   // a predicate that cannot answer stops the render
        }
    };

    // The hooks run outside the graph lock: they may analyse for a long time.
    for (auto& node : collectAudioNodesForRender())
    {
        if (cancelled())
        {
            result.success = false;
            result.cancelled = true;
            return result;
        }

        result.perNode.push_back (node->runOfflineRenderPreparation (context));
        const auto& last = result.perNode.back();

        switch (last.severity)
        {
            case FinalizationSeverity::Mutated:
                result.mutatedRenderState = true;
                break;
            case FinalizationSeverity::Cancelled:
                result.success = false;
                result.cancelled = true;
                return result;
            case FinalizationSeverity::Fatal:
                result.success = false;
                result.errorMessage = last.message;
                return result;
            case FinalizationSeverity::Ok:
            case FinalizationSeverity::Skipped:
            case FinalizationSeverity::Warning:
            default:
                break;
        }
    }

    return result;
}

void SorvelNodeGraph::invalidateNodePropertyCaches()
{
    // Latency and every other cached node property are keyed by the revision.
    const juce::ScopedLock sl (nodeLock);
    graphRevision.fetch_add (1);
}

sorvel::ParameterValueMap SorvelNodeGraph::snapshotAllParameters()
{
    sorvel::ParameterValueMap values;
    for (auto& node : collectAudioNodesForRender())
    {
        const auto prefix = juce::String (node->getNodeId()) + ".";
        auto& state = node->getParameterState();
        for (auto* parameter : state.processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (auto* raw = state.getRawParameterValue (ranged->paramID))
                    values[(prefix + ranged->paramID).toStdString()] = raw->load();
    }
    return values;
}

//==============================================================================
namespace sorvel
{
RenderStartParameterSnapshot buildParameterSnapshot (IRenderPipelineGraph& graph)
{
    RenderStartParameterSnapshot snapshot;
    snapshot.values = graph.snapshotAllParameters();

    std::vector<std::pair<std::string, float>> sorted (snapshot.values.begin(), snapshot.values.end());
    std::sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    uint64_t h = RenderStartParameterSnapshot::kHashSeed;
    for (const auto& [key, value] : sorted)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        h = combineFingerprint (h, (uint64_t) juce::String::fromUTF8 (key.c_str()).hashCode64());
        h = combineFingerprint (h, (uint64_t) bits);
    }
    snapshot.fingerprint = h;
    return snapshot;
}
} // namespace sorvel
