#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace sorvel
{

class IRenderPipelineGraph;

/** Parameter values, keyed "<node id>.<parameter id>", as a render started. */
using ParameterValueMap = std::unordered_map<std::string, float>;

/** The parameter values captured when a render started, with an
    order-independent fingerprint over keys and value bit patterns. */
struct RenderStartParameterSnapshot
{
    /** The fingerprint of an empty snapshot. */
    static constexpr uint64_t kHashSeed = 0x9e3779b97f4a7c15ULL;

    uint64_t fingerprint = kHashSeed;
    ParameterValueMap values;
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
