#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace sorvel
{

/**
    What the connection manager asks about nodes. The graph's node store
    answers under the graph's node lock (re-entrant), which the manager
    usually holds already.
*/
class IConnectionNodeStore
{
public:
    /** Whether a destination spreads its connections over numbered inputs. */
    struct DynamicInputInfo
    {
        bool dynamicInputs = false;
        int maxInputs = 0;
        juce::String typeName;   ///< "ChannelMixer" or "Summing" when dynamic
    };

    virtual ~IConnectionNodeStore() = default;

    /** True when the id has a record (live node or placeholder). */
    virtual bool nodeExists (uint32_t nodeId) const = 0;

    /** True for a decorative visual node. */
    virtual bool isVisualNode (uint32_t nodeId) const = 0;

    /** Dynamic inputs of a destination (channel mixer and summing nodes: 16). */
    virtual DynamicInputInfo getDynamicInputInfo (uint32_t nodeId) const = 0;

    /** Output pins of a multi-output node (band splitter bands, channel splitter outputs); empty for others. */
    virtual std::optional<int> getOutputPinCount (uint32_t nodeId) const = 0;

    /** Channels per output pin of a multi-output node; empty for others. */
    virtual std::optional<int> getChannelsPerOutputPin (uint32_t nodeId) const = 0;

    /** Every known id, placeholders included, ascending. */
    virtual juce::Array<uint32_t> getAllNodeIds() const = 0;

    /** A channel mixer destination grows to destChannel + 1 inputs; other nodes ignore it. */
    virtual void ensureMixerInputs (uint32_t nodeId, int destChannel) = 0;
};

} // namespace sorvel
