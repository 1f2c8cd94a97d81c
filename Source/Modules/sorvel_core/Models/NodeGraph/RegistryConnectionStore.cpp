#include "RegistryConnectionStore.h"

#include <sorvel_core/Models/NodeGraph/NodeTypeNames.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelMixerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>

#include <algorithm>

RegistryConnectionStore::RegistryConnectionStore (juce::CriticalSection& lock, NodeRegistry& r)
    : nodeLock (lock), registry (r)
{
}

juce::String RegistryConnectionStore::canonicalTypeOf (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto* info = registry.getNodeInfo (nodeId);
    return info != nullptr ? sorvel::canonicalNodeTypeName (info->nodeType) : juce::String();
}

bool RegistryConnectionStore::nodeExists (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    return registry.getNodeInfo (nodeId) != nullptr;
}

bool RegistryConnectionStore::isVisualNode (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto* info = registry.getNodeInfo (nodeId);
    return info != nullptr && info->isVisualNode;
}

sorvel::IConnectionNodeStore::DynamicInputInfo RegistryConnectionStore::getDynamicInputInfo (uint32_t nodeId) const
{
    const auto type = canonicalTypeOf (nodeId);
    if (type == "ChannelMixer" || type == "Summing")
        return { true, dynamicInputCount, type };
    return {};
}

std::optional<int> RegistryConnectionStore::getOutputPinCount (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto* audio = registry.getAudioNode (nodeId);
    if (audio == nullptr)
        return {};

    if (auto* splitter = dynamic_cast<SorvelNodes::SorvelChannelSplitterNode*> (audio))
        return splitter->getNumOutputPins();

    if (canonicalTypeOf (nodeId) == "BandSplitter")
        return juce::roundToInt (audio->getParameterValue ("numBands"));

    return {};
}

std::optional<int> RegistryConnectionStore::getChannelsPerOutputPin (uint32_t nodeId) const
{
    const juce::ScopedLock sl (nodeLock);
    auto* audio = registry.getAudioNode (nodeId);
    if (audio == nullptr)
        return {};

    if (dynamic_cast<SorvelNodes::SorvelChannelSplitterNode*> (audio) != nullptr)
        return 1;

    // A band pin carries one channel per input channel.
    if (canonicalTypeOf (nodeId) == "BandSplitter")
        return std::max (1, audio->getNumInputChannels());

    return {};
}

juce::Array<uint32_t> RegistryConnectionStore::getAllNodeIds() const
{
    const juce::ScopedLock sl (nodeLock);
    juce::Array<uint32_t> ids;
    for (auto& [id, info] : registry.copyNodeInfoMap())
        ids.add (id);
    return ids;
}

void RegistryConnectionStore::ensureMixerInputs (uint32_t nodeId, int destChannel)
{
    const juce::ScopedLock sl (nodeLock);
    if (auto* mixer = dynamic_cast<SorvelNodes::SorvelChannelMixerNode*> (registry.getAudioNode (nodeId)))
        if (mixer->getNumInputs() < destChannel + 1)
            mixer->setNumInputs (destChannel + 1);
}
