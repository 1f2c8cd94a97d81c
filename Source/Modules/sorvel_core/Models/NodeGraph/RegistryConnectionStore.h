#pragma once

#include <sorvel_core/Models/NodeGraph/NodeRegistry.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IConnectionNodeStore.h>

/**
    The connection manager's view of a graph's NodeRegistry: records decide
    existence and the visual flag (placeholders take part in connections),
    live nodes their pins and dynamic inputs. Every query takes the graph's
    node lock (re-entrant).
*/
class RegistryConnectionStore final : public sorvel::IConnectionNodeStore
{
public:
    /** Channel mixer and summing destinations offer this many inputs. */
    static constexpr int dynamicInputCount = 16;

    RegistryConnectionStore (juce::CriticalSection& nodeLock, NodeRegistry& registry);

    bool nodeExists (uint32_t nodeId) const override;
    bool isVisualNode (uint32_t nodeId) const override;
    DynamicInputInfo getDynamicInputInfo (uint32_t nodeId) const override;
    std::optional<int> getOutputPinCount (uint32_t nodeId) const override;
    std::optional<int> getChannelsPerOutputPin (uint32_t nodeId) const override;
    juce::Array<uint32_t> getAllNodeIds() const override;
    void ensureMixerInputs (uint32_t nodeId, int destChannel) override;

private:
    juce::String canonicalTypeOf (uint32_t nodeId) const;

    juce::CriticalSection& nodeLock;
    NodeRegistry& registry;

    JUCE_DECLARE_NON_COPYABLE (RegistryConnectionStore)
};
