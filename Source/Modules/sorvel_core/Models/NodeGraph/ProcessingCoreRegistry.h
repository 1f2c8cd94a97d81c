#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace SorvelNodes
{
class SorvelGainProcessingCore;
class SorvelNormalizationProcessingCore;
class SorvelPannerProcessingCore;
class SorvelChannelConverterProcessingCore;
class SorvelChannelSplitterProcessingCore;
class OutputProcessingCore;
class ExternalPluginProcessingCore;
class SorvelTapProcessingCore;
}

/**
    One processing core per node id for the life of a graph: every rebuild of
    the engine graph gets the same core object for a node, with its DSP state,
    prepared buffers and parameter wiring. A node id asked for a core of
    another type (the id reused by a node of another type) gets a fresh core;
    the old one lives on only while an engine graph still holds it.

    Threads: any thread but the audio thread. The mutex guards the map alone
    and is never held while a core is constructed; a second look-up after the
    construction settles a race, so exactly one core per node id wins.
*/
class ProcessingCoreRegistry
{
public:
    using CorePtr = std::shared_ptr<SorvelNodes::SorvelProcessingCore>;

    std::shared_ptr<SorvelNodes::SorvelGainProcessingCore> getOrCreateGainCore (uint32_t nodeId);
    std::shared_ptr<SorvelNodes::SorvelNormalizationProcessingCore> getOrCreateNormalizationCore (uint32_t nodeId);
    std::shared_ptr<SorvelNodes::SorvelPannerProcessingCore> getOrCreatePannerCore (uint32_t nodeId);
    std::shared_ptr<SorvelNodes::SorvelChannelConverterProcessingCore> getOrCreateChannelConverterCore (uint32_t nodeId);
    std::shared_ptr<SorvelNodes::SorvelChannelSplitterProcessingCore> getOrCreateChannelSplitterCore (uint32_t nodeId);
    std::shared_ptr<SorvelNodes::OutputProcessingCore> getOrCreateOutputCore (uint32_t nodeId);
    std::shared_ptr<SorvelNodes::ExternalPluginProcessingCore> getOrCreateExternalPluginCore (uint32_t nodeId);

    /** The shared analysis core of a tap node id, by tap type spelling (null for another type). */
    std::shared_ptr<SorvelNodes::SorvelTapProcessingCore> getOrCreateTapCoreForType (const juce::String& tapType, uint32_t nodeId);

    /** The core of nodeId when it is a CoreType, else a fresh one from make (replacing an entry of another type). */
    template <typename CoreType>
    std::shared_ptr<CoreType> getOrCreate (uint32_t nodeId, const std::function<std::shared_ptr<CoreType>()>& make);

    /** The core for a node type name (first match of the type table), or null
        for a type without a core of its own: "Input", "Summing", the channel
        mixer and router, and the types whose cores have not landed yet. */
    CorePtr createProcessingCoreForType (const juce::String& typeName, uint32_t nodeId);

    /** The registered core of a node id, or null. */
    CorePtr find (uint32_t nodeId) const;

    /** Drops one entry, or every entry (graph load or clear). Running engine graphs keep their cores. */
    void erase (uint32_t nodeId);
    void clear();

    size_t size() const;

private:
    std::unordered_map<uint32_t, CorePtr> cores;
    mutable std::mutex coreMutex;
};

template <typename CoreType>
std::shared_ptr<CoreType> ProcessingCoreRegistry::getOrCreate (uint32_t nodeId, const std::function<std::shared_ptr<CoreType>()>& make)
{
    {
        const std::lock_guard<std::mutex> lock (coreMutex);
        if (auto it = cores.find (nodeId); it != cores.end())
        {
            if (auto typed = std::dynamic_pointer_cast<CoreType> (it->second))
                return typed;
            cores.erase (it);
        }
    }

    // Constructing a core can be slow (layouts, buffers): never under the lock.
    auto fresh = make();

    const std::lock_guard<std::mutex> lock (coreMutex);
    if (auto it = cores.find (nodeId); it != cores.end())
    {
        if (auto typed = std::dynamic_pointer_cast<CoreType> (it->second))
            return typed;
        cores.erase (it);
    }

    cores[nodeId] = fresh;
    return fresh;
}
