#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace sorvel
{

class IRenderPipelineGraph;

/** Parameter values keyed "<node id>.<parameter id>". */
using ParameterValueMap = std::unordered_map<std::string, float>;

/**
    The parameter values captured when a render started, so that a node's
    offline preparation decides by the settings the render uses, not by the
    live parameters that an editor may change meanwhile. Keys are parameter
    ids, alone or prefixed with the node id and "." ("7.eqMatchEnabled").
    Written once before the render, then only read.
*/
struct RenderStartParameterSnapshot
{
    /** The fingerprint of an empty snapshot. */
    static constexpr uint64_t kHashSeed = 0x9e3779b97f4a7c15ULL;

    /** Order-independent hash of every key and value bit pattern. */
    uint64_t fingerprint = kHashSeed;
    ParameterValueMap values;

    /** The value of "<nodeId>.<id>", else of "<id>", else none. */
    std::optional<float> find (int nodeId, const juce::String& parameterId) const
    {
        if (const auto it = values.find ((juce::String (nodeId) + "." + parameterId).toStdString()); it != values.end())
            return it->second;

        if (const auto it = values.find (parameterId.toStdString()); it != values.end())
            return it->second;

        return std::nullopt;
    }
};

/** One step of the fold both graph fingerprints use (wrapping arithmetic). */
inline uint64_t combineFingerprint (uint64_t h, uint64_t v) noexcept
{
    return h ^ ((h << 12) + (h >> 4) + 0x9e3779b97f4a7c15ULL + v);
}

/** Snapshots every audio node's ranged parameters and fingerprints them in key
    order, so neither the registry's nor the map's order matters and -0.0 is
    told from +0.0. */
RenderStartParameterSnapshot buildParameterSnapshot (IRenderPipelineGraph& graph);

} // namespace sorvel
