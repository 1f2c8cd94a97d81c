#include "UnifiedGraphBuildContext.h"
#include "SorvelNodeGraph.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelGraphNode.h>
#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/ChannelMixerDSPAdapter.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SummingDSPAdapter.h>
#include <sorvel_core/Models/SorvelNodes/splitter/BandSplitterFanOutWrapperNode.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterNode.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <algorithm>
#include <atomic>

using audioengine::graph::Node;
using audioengine::graph::NodeProperties;
using namespace SorvelNodes;

namespace
{
//==============================================================================
/** Runs the input node's fades, normalisation gain and EQ match over a block in place. */
void applyUnifiedInputProcessing (SorvelInputNode* input, const audioengine::buffer::ChannelArrayView<float>& block,
                                  int64_t startSample) noexcept
{
    if (input == nullptr || block.isEmpty())
        return;

    auto buffer = audioengine::buffer::toAudioBuffer (block);
    input->applyFades (buffer, startSample, buffer.getNumSamples());
    juce::dsp::AudioBlock<float> audioBlock (buffer);
    input->applyNormalizationGain (audioBlock);
    input->applyEqMatch (audioBlock);
}

/** Forwards a node it does not own (an unavailable node's first source); a new id on every query. */
/** Clears the block, then copies the source's processed audio (and MIDI when
    asked) into it. False when there is no source. */
bool copyProcessedSource (Node* source, Node::ProcessContext& context, bool withMidi)
{
    auto out = context.buffers.audio;
    context.buffers.midi.clear();
    out.clear();

    if (source == nullptr)
        return false;

    auto src = source->getProcessedOutput();
    audioengine::buffer::copy (out, src.audio);

    if (withMidi)
        context.buffers.midi.mergeFrom (src.midi);

    return true;
}

class ForwardingAdapter : public Node
{
public:
    ForwardingAdapter (Node* src, bool midi) : source (src), forwardMidi (midi) {}

    NodeProperties getNodeProperties() override
    {
        static std::atomic<uint64_t> forwardingAdapterQueries { 0 };
        auto props = source != nullptr ? source->getNodeProperties() : NodeProperties { true, false, 2, 0, 0 };
        props.nodeID = (size_t) (0xAFAD000000000000ULL | ((forwardingAdapterQueries.fetch_add (1) + 1) & 0xFFFFFFFFULL));
        return props;
    }
    std::vector<Node*> getDirectInputNodes() override { return source != nullptr ? std::vector<Node*> { source } : std::vector<Node*> {}; }
    bool isReadyToProcess() override { return source == nullptr || source->hasProcessed(); }

    void process (ProcessContext& context) override
    {
        copyProcessedSource (source, context, forwardMidi);
    }
    using Node::process;

private:
    Node* source;
    bool forwardMidi;
};

/** One channel of a splitter's output as a mono node. */
class ChannelMaskingForwarder : public Node
{
public:
    ChannelMaskingForwarder (Node* src, int ch, uint64_t id) : source (src), channel (ch), ownId (id) {}

    NodeProperties getNodeProperties() override
    {
        return { true, false, 1, source != nullptr ? source->getNodeProperties().latencyNumSamples : 0, (size_t) ownId };
    }
    std::vector<Node*> getDirectInputNodes() override { return source != nullptr ? std::vector<Node*> { source } : std::vector<Node*> {}; }
    bool isReadyToProcess() override { return source == nullptr || source->hasProcessed(); }

    void process (ProcessContext& context) override
    {
        auto out = context.buffers.audio;
        context.buffers.midi.clear();
        out.clear();
        if (source == nullptr || out.getNumChannels() == 0)
            return;
        auto src = source->getProcessedOutput().audio;
        const auto n = std::min (src.getNumFrames(), out.getNumFrames());
        if (channel >= 0 && channel < (int) src.getNumChannels())
            std::copy_n (src.getChannel ((uint32_t) channel), n, out.getChannel (0));
    }
    using Node::process;

private:
    Node* source;
    int channel;
    uint64_t ownId;
};

/** Brings a live source into the graph through the input node's block processing. */
class InputNodeForwarder : public Node
{
public:
    InputNodeForwarder (std::shared_ptr<SorvelInputNode> in, Node* src, uint64_t id) : input (std::move (in)), source (src), ownId (id) {}

    NodeProperties getNodeProperties() override
    {
        auto props = input != nullptr ? input->getNodeProperties() : NodeProperties { true, false, 2, 0, 0 };
        props.nodeID = (size_t) ownId;
        props.latencyNumSamples = input != nullptr ? input->getLatencySamples() : 0;
        return props;
    }
    std::vector<Node*> getDirectInputNodes() override { return source != nullptr ? std::vector<Node*> { source } : std::vector<Node*> {}; }
    bool isReadyToProcess() override { return source == nullptr || source->hasProcessed(); }
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override { if (input != nullptr) input->prepareToPlay (info); }

    void process (ProcessContext& context) override
    {
        if (copyProcessedSource (source, context, true))
            applyUnifiedInputProcessing (input.get(), context.buffers.audio, context.referenceSampleRange.getStart());
    }
    using Node::process;

private:
    std::shared_ptr<SorvelInputNode> input;
    Node* source;
    uint64_t ownId;
};

/** The offline render's source: reads the graph's pass-through block, under the input node's own id. */
class OfflineRenderInputNode : public Node
{
public:
    OfflineRenderInputNode (const OfflineRenderSourceBlock* b, const std::atomic<int>* frames, const std::atomic<bool>* r,
                            int channels, uint64_t id, std::shared_ptr<SorvelInputNode> in)
        : block (b), validFrames (frames), ready (r), numChannels (channels), ownId (id), input (std::move (in)) {}

    NodeProperties getNodeProperties() override
    {
        // The render carries every channel of the file, whatever the input node was prepared for.
        NodeProperties props { true, false, numChannels, 0, (size_t) ownId };
        if (input != nullptr)
            props.latencyNumSamples = input->getLatencySamples();
        return props;
    }
    bool isReadyToProcess() override { return true; }
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override { if (input != nullptr) input->prepareToPlay (info); }

    void process (ProcessContext& context) override
    {
        auto out = context.buffers.audio;
        context.buffers.midi.clear();
        out.clear();
        if (block == nullptr || ready == nullptr || ! ready->load (std::memory_order_acquire) || block->channels == nullptr)
            return;

        const int frames = juce::jmin ((int) out.getNumFrames(), validFrames != nullptr ? validFrames->load() : 0);
        const int channels = juce::jmin ((int) out.getNumChannels(), numChannels, block->numChannels);
        for (int c = 0; c < channels && frames > 0; ++c)
            if (block->channels[c] != nullptr)
                std::copy_n (block->channels[c] + block->startSample, frames, out.getChannel ((uint32_t) c));

        applyUnifiedInputProcessing (input.get(), out, context.referenceSampleRange.getStart());
    }
    using Node::process;

    uint64_t getOwnId() const noexcept { return ownId; }

private:
    const OfflineRenderSourceBlock* block;
    const std::atomic<int>* validFrames;
    const std::atomic<bool>* ready;
    int numChannels;
    uint64_t ownId;
    std::shared_ptr<SorvelInputNode> input;
};
} // namespace

//==============================================================================
UnifiedSorvelChainAdapter::UnifiedSorvelChainAdapter (std::unique_ptr<Node> r, BuiltNodes built, uint64_t id)
    : builtNodes (std::move (built)), root (std::move (r)), ownNodeId (id)
{
}

UnifiedSorvelChainAdapter::~UnifiedSorvelChainAdapter()
{
    builtNodes.clear();
    root.reset();
}

Node* UnifiedSorvelChainAdapter::getBuiltNode (uint32_t id) const
{
    auto it = builtNodes.find (id);
    return it != builtNodes.end() ? it->second.get() : nullptr;
}

NodeProperties UnifiedSorvelChainAdapter::getNodeProperties()
{
    auto props = root != nullptr ? root->getNodeProperties() : NodeProperties {};
    props.nodeID = (size_t) ownNodeId;
    return props;
}

std::vector<Node*> UnifiedSorvelChainAdapter::getDirectInputNodes()
{
    return root != nullptr ? std::vector<Node*> { root.get() } : std::vector<Node*> {};
}

bool UnifiedSorvelChainAdapter::isReadyToProcess()
{
    return root == nullptr || root->hasProcessed();
}

void UnifiedSorvelChainAdapter::process (ProcessContext& context)
{
    auto out = context.buffers.audio;
    out.clear();
    context.buffers.midi.clear();
    if (root == nullptr)
        return;

    auto src = root->getProcessedOutput();
    if (src.audio.getNumChannels() == 1 && out.getNumChannels() == 2)
    {
        const auto n = std::min (src.audio.getNumFrames(), out.getNumFrames());
        std::copy_n (src.audio.getChannel (0), n, out.getChannel (0));
        std::copy_n (src.audio.getChannel (0), n, out.getChannel (1));
    }
    else
    {
        audioengine::buffer::copy (out, src.audio);
    }
    context.buffers.midi.mergeFrom (src.midi);
}

//==============================================================================
UnifiedGraphBuildContext::UnifiedGraphBuildContext (SorvelNodeGraph& g, const UnifiedGraphBuildRequest& r)
    : graph (g), request (r)
{
    for (auto& c : request.connections)
    {
        incomingSources[c.destNodeId].push_back (c.sourceNodeId);
        pinRecords[c.destNodeId].push_back ({ c.sourceNodeId, (int) c.sourceChannel, (int) c.destChannel, c.sourcePin });
    }
}

UnifiedGraphBuildContext::~UnifiedGraphBuildContext() = default;

std::shared_ptr<SorvelProcessingCore> UnifiedGraphBuildContext::findCore (uint32_t nodeId) const
{
    auto it = request.cores.find (nodeId);
    return it != request.cores.end() ? it->second : nullptr;
}

bool UnifiedGraphBuildContext::isChannelSplitter (uint32_t nodeId)
{
    if (auto it = splitterMemo.find (nodeId); it != splitterMemo.end())
        return it->second;
    const bool is = dynamic_cast<SorvelChannelSplitterNode*> (graph.getNodeRegistry().getNodeShared (nodeId).get()) != nullptr;
    splitterMemo[nodeId] = is;
    return is;
}

std::vector<uint32_t> UnifiedGraphBuildContext::distinctSourcesInOrder (uint32_t nodeId) const
{
    // First appearance in the connections: a stable order, so a summing node's
    // per-input settings always meet the same source.
    std::vector<uint32_t> result;
    if (auto it = incomingSources.find (nodeId); it != incomingSources.end())
        for (auto id : it->second)
            if (std::find (result.begin(), result.end(), id) == result.end())
                result.push_back (id);
    return result;
}

juce::String UnifiedGraphBuildContext::entryState (uint32_t id) const
{
    auto it = builtNodes.find (id);
    return it == builtNodes.end() ? "MISSING" : (it->second == nullptr ? "NULL" : "OK");
}

uint32_t UnifiedGraphBuildContext::storeSynthetic (std::unique_ptr<Node> node)
{
    auto id = graph.getNodeRegistry().allocateUnifiedNodeId();
    while (builtNodes.count (id) != 0)
        id = graph.getNodeRegistry().allocateUnifiedNodeId();
    builtNodes[id] = std::move (node);
    return id;
}

Node* UnifiedGraphBuildContext::getOrBuildNode (uint32_t nodeId)
{
    if (builtNodes.find (nodeId) == builtNodes.end())
        if (auto built = buildNode (nodeId))
            builtNodes[nodeId] = std::move (built);

    auto it = builtNodes.find (nodeId);
    return it != builtNodes.end() ? it->second.get() : nullptr;
}

Node* UnifiedGraphBuildContext::createChannelMaskingForwarder (uint32_t splitterId, int channel)
{
    auto* splitterEngineNode = getOrBuildNode (splitterId);
    if (splitterEngineNode == nullptr)
        return nullptr;

    auto* splitter = dynamic_cast<SorvelChannelSplitterNode*> (graph.getNodeRegistry().getNodeShared (splitterId).get());
    if (splitter == nullptr)
    {
        missingNode = true;
        return nullptr;
    }

    channel = juce::jmax (0, channel);
    if (channel >= splitter->getNumOutputPins())
        return nullptr;

    const auto key = std::make_pair (splitterId, channel);
    if (auto it = channelForwarders.find (key); it != channelForwarders.end())
        return it->second;

    auto forwarder = std::make_unique<ChannelMaskingForwarder> (splitterEngineNode, channel, graph.getNodeRegistry().allocateUnifiedNodeId());
    auto* raw = forwarder.get();
    storeSynthetic (std::move (forwarder));
    channelForwarders[key] = raw;
    return raw;
}

bool UnifiedGraphBuildContext::isBandSplitter (uint32_t nodeId)
{
    return dynamic_cast<SorvelBandSplitterNode*> (graph.getNodeRegistry().getNodeShared (nodeId).get()) != nullptr
        && std::dynamic_pointer_cast<SorvelBandSplitterProcessingCore> (findCore (nodeId)) != nullptr;
}

int UnifiedGraphBuildContext::bandOfPin (uint32_t splitterId, int sourceChannel, int sourcePin)
{
    // A pin is one band; a connection without a pin names the band by its
    // first flat channel (band × input channels).
    if (sourcePin >= 0)
        return sourcePin;
    auto splitter = std::dynamic_pointer_cast<SorvelBandSplitterNode> (graph.getNodeRegistry().getNodeShared (splitterId));
    const int perBand = splitter != nullptr ? juce::jmax (1, splitter->getNumInputChannels()) : 1;
    return juce::jmax (0, sourceChannel) / perBand;
}

Node* UnifiedGraphBuildContext::createBandFanOut (uint32_t splitterId, int band)
{
    auto* splitterEngineNode = getOrBuildNode (splitterId);
    auto core = std::dynamic_pointer_cast<SorvelBandSplitterProcessingCore> (findCore (splitterId));
    auto splitter = std::dynamic_pointer_cast<SorvelBandSplitterNode> (graph.getNodeRegistry().getNodeShared (splitterId));

    if (splitterEngineNode == nullptr || core == nullptr || splitter == nullptr)
        return nullptr;

    band = juce::jmax (0, band);
    if (band >= splitter->getNumBands())
        return nullptr;

    const auto key = std::make_pair (splitterId, band);
    if (auto it = bandFanOuts.find (key); it != bandFanOuts.end())
        return it->second;

    // The splitter's engine node is wired by now, so its core knows how many
    // channels it splits: one band carries that many.
    const int channels = juce::jmax (splitter->getNumInputChannels(), core->getNumChannelsSetting());
    auto wrapper = std::make_unique<BandSplitterFanOutWrapperNode> (splitterEngineNode, core, band, channels,
                                                                    graph.getNodeRegistry().allocateUnifiedNodeId());
    auto* raw = wrapper.get();
    storeSynthetic (std::move (wrapper));
    bandFanOuts[key] = raw;
    return raw;
}

Node* UnifiedGraphBuildContext::resolveInputEndpoint (uint32_t sourceId, int channel)
{
    if (isChannelSplitter (sourceId))
        return createChannelMaskingForwarder (sourceId, channel);
    if (isBandSplitter (sourceId))
        return createBandFanOut (sourceId, channel);
    return getOrBuildNode (sourceId);
}

std::vector<UnifiedGraphBuildContext::Endpoint> UnifiedGraphBuildContext::collectEndpoints (uint32_t nodeId)
{
    std::map<uint32_t, std::set<int>> splitterChannels;
    std::set<uint32_t> plainSources;

    if (auto it = pinRecords.find (nodeId); it != pinRecords.end() && ! it->second.empty())
    {
        for (auto& r : it->second)
        {
            if (isChannelSplitter (r.source))
                splitterChannels[r.source].insert (r.sourcePin >= 0 ? r.sourcePin : juce::jmax (0, r.sourceChannel));
            else if (isBandSplitter (r.source))
                splitterChannels[r.source].insert (bandOfPin (r.source, r.sourceChannel, r.sourcePin));
            else
                plainSources.insert (r.source);
        }
    }

    std::vector<Endpoint> endpoints;
    for (auto& [source, channels] : splitterChannels)
        for (auto ch : channels)
            endpoints.push_back ({ source, ch });
    for (auto source : plainSources)
        endpoints.push_back ({ source, 0 });
    return endpoints;
}

std::unique_ptr<Node> UnifiedGraphBuildContext::makeEngineSummingNode (std::vector<Node*> inputs)
{
    auto summing = std::make_unique<audioengine::graph::SummingNode> (std::move (inputs));
    summing->setDoubleProcessingPrecision (true);
    return summing;
}

//==============================================================================
std::unique_ptr<Node> UnifiedGraphBuildContext::buildNode (uint32_t nodeId)
{
    struct DepthScope
    {
        int& d;
        explicit DepthScope (int& x) : d (++x) {}
        ~DepthScope() { --d; }
    } depthScope (depth);

    if (depth > maxDepth)
    {
        depthExceeded = true;
        return nullptr;
    }

    if (auto it = builtNodes.find (nodeId); it != builtNodes.end())
    {
        if (it->second != nullptr)
            return nullptr;
        builtNodes.erase (it);
    }

    if (! visiting.insert (nodeId).second)
        return nullptr;   // a loop: the edge that closes it is left out
    struct VisitScope
    {
        std::set<uint32_t>& s; uint32_t id;
        ~VisitScope() { s.erase (id); }
    } visitScope { visiting, nodeId };

    const auto* info = graph.getNodeRegistry().getNodeInfo (nodeId);
    if (info != nullptr && info->isUnavailable)
        return buildUnavailable (nodeId);

    auto node = graph.getNodeRegistry().getNodeShared (nodeId);
    if (dynamic_cast<SorvelInputNode*> (node.get()) != nullptr)
        return buildInput (nodeId);

    if (auto it = request.cores.find (nodeId); it != request.cores.end())
        return it->second != nullptr ? buildWithCore (nodeId, it->second) : nullptr;

    return buildWithoutCore (nodeId);
}

std::unique_ptr<Node> UnifiedGraphBuildContext::buildUnavailable (uint32_t nodeId)
{
    for (auto source : distinctSourcesInOrder (nodeId))
        if (auto* built = getOrBuildNode (source))
            return std::make_unique<ForwardingAdapter> (built, true);
    return nullptr;
}

std::unique_ptr<Node> UnifiedGraphBuildContext::buildInput (uint32_t nodeId)
{
    auto input = std::dynamic_pointer_cast<SorvelInputNode> (graph.getNodeRegistry().getNodeShared (nodeId));
    if (input == nullptr)
    {
        missingNode = true;
        return nullptr;
    }

    if (request.inputSource != nullptr)
    {
        input->setInternalInputNode (request.inputSource);
        return std::make_unique<InputNodeForwarder> (input, request.inputSource, graph.getNodeRegistry().allocateUnifiedNodeId());
    }

    if (request.forceInputPassthrough)
        return std::make_unique<OfflineRenderInputNode> (request.passthroughBlock, request.passthroughValidFrames, request.passthroughReady,
                                                         request.outputChannels > 0 ? request.outputChannels : 2, (uint64_t) nodeId, input);

    inputSourceMissing = true;
    return nullptr;
}

std::unique_ptr<Node> UnifiedGraphBuildContext::buildWithCore (uint32_t nodeId, std::shared_ptr<SorvelProcessingCore> core)
{
    auto node = graph.getNodeRegistry().getNodeShared (nodeId);
    const bool isSumming = dynamic_cast<SorvelSummingNode*> (node.get()) != nullptr;
    const bool isMixer = dynamic_cast<SorvelChannelMixerNode*> (node.get()) != nullptr;

    std::vector<Node*> inputs;
    const auto endpoints = collectEndpoints (nodeId);
    for (auto& e : endpoints)
        if (auto* resolved = resolveInputEndpoint (e.source, e.channel))
            inputs.push_back (resolved);

    if (inputs.size() >= 2 && ! isSumming && ! isMixer)
    {
        auto summing = makeEngineSummingNode (inputs);
        auto* raw = summing.get();
        storeSynthetic (std::move (summing));
        inputs = { raw };
    }

    auto graphNode = std::make_unique<SorvelGraphNode> (core, (uint64_t) nodeId);
    propagateUnifiedNodeInputs (*graphNode, inputs);

    // A key source reaches the core as an extra input: played before the
    // node, never summed into its main input.
    if (const int key = core->getSidechainNodeId(); key > 0 && (uint32_t) key != nodeId)
        propagateResolvedExtraInputs (*graphNode, getOrBuildNode ((uint32_t) key));

    return graphNode;
}

std::unique_ptr<Node> UnifiedGraphBuildContext::buildWithoutCore (uint32_t nodeId)
{
    auto node = graph.getNodeRegistry().getNodeShared (nodeId);

    if (dynamic_cast<SorvelOutputNode*> (node.get()) != nullptr)
    {
        std::vector<Node*> inputs;
        for (auto& e : collectEndpoints (nodeId))
            if (auto* resolved = resolveInputEndpoint (e.source, e.channel))
                inputs.push_back (resolved);
        return inputs.empty() ? nullptr : makeEngineSummingNode (std::move (inputs));
    }

    if (auto summing = std::dynamic_pointer_cast<SorvelSummingNode> (node))
    {
        std::vector<Node*> sources;
        summing->clearInputNodes();
        for (auto source : distinctSourcesInOrder (nodeId))
        {
            auto* built = getOrBuildNode (source);
            if (built == nullptr)
            {
                sorvel::logLine (sorvel::LogLevelWarn, {}, "UnifiedGraph: DROPPED summing input source " + juce::String (source)
                                                               + " for node " + juce::String (nodeId) + " - builtNodes entry " + entryState (source));
                continue;
            }
            sources.push_back (built);
            summing->addInputNode (built);
        }
        return std::make_unique<SummingDSPAdapter> (std::move (sources), summing);
    }

    if (auto mixer = std::dynamic_pointer_cast<SorvelChannelMixerNode> (node))
    {
        mixer->prepare (request.sampleRate > 0 ? request.sampleRate : 48000.0, request.blockSize > 0 ? request.blockSize : 512);

        std::map<uint32_t, int> pinOfSource;
        auto recordsIt = pinRecords.find (nodeId);
        const bool hasRecords = recordsIt != pinRecords.end() && ! recordsIt->second.empty();
        if (hasRecords)
        {
            for (auto& r : recordsIt->second)
            {
                const int key = (r.sourceChannel >= 0 && r.destChannel >= r.sourceChannel) ? r.destChannel - r.sourceChannel : r.destChannel;
                auto [it, inserted] = pinOfSource.emplace (r.source, key);
                if (! inserted)
                    it->second = juce::jmin (it->second, key);
            }
        }
        else
        {
            for (auto source : distinctSourcesInOrder (nodeId))
                pinOfSource.emplace (source, 0);
        }

        std::map<int, std::vector<Node*>> byPin;
        for (auto& [source, pin] : pinOfSource)
        {
            auto* built = getOrBuildNode (source);
            if (built == nullptr)
            {
                sorvel::logLine (sorvel::LogLevelWarn, {}, "UnifiedGraph: DROPPED mixer pin source " + juce::String (source) + " for node "
                                                               + juce::String (nodeId) + (hasRecords ? "" : " (fallback path)")
                                                               + " - builtNodes entry " + entryState (source));
                continue;
            }
            byPin[pin].push_back (built);
        }

        std::vector<ChannelMixerDSPAdapter::PinInput> pins;
        for (auto& [pin, sources] : byPin)
            pins.push_back ({ pin, sources });
        return std::make_unique<ChannelMixerDSPAdapter> (std::move (pins), mixer);
    }

    if (node == nullptr)
    {
        const auto* info = graph.getNodeRegistry().getNodeInfo (nodeId);
        if (info != nullptr && (info->nodeType == "Summing" || info->nodeType.containsIgnoreCase ("Mixer")))
            missingNode = true;
    }
    return nullptr;
}

//==============================================================================
UnifiedGraphBuildResult UnifiedGraphBuildContext::buildChain (SorvelNodeGraph& graph, const UnifiedGraphBuildRequest& request)
{
    UnifiedGraphBuildResult result;
    UnifiedGraphBuildContext context (graph, request);

    auto root = context.buildNode (request.outputNodeId);
    if (root == nullptr)
    {
        if (auto it = context.builtNodes.find (request.outputNodeId); it != context.builtNodes.end())
        {
            root = std::move (it->second);
            context.builtNodes.erase (it);
        }
    }
    else
    {
        context.builtNodes.erase (request.outputNodeId);
    }

    result.depthExceeded = context.depthExceeded;
    result.inputSourceMissing = context.inputSourceMissing;
    result.missingNode = context.missingNode;

    if (context.depthExceeded)
        result.error = "The chain to output " + juce::String (request.outputNodeId) + " is deeper than "
                       + juce::String (maxDepth) + " nodes; nothing was built";
    else if (context.inputSourceMissing)
        result.error = "The input node has no source to read; nothing was built";
    else if (context.missingNode)
        result.error = "A node the build needs is missing from the graph; nothing was built";
    else if (root == nullptr)
        result.error = "Nothing reaches output " + juce::String (request.outputNodeId);

    // A node that cannot carry every channel of its input would silently drop
    // audio: refuse the whole build and name it.
    auto checkWidth = [&] (uint32_t id, Node* n)
    {
        auto* gn = dynamic_cast<SorvelGraphNode*> (n);
        if (gn == nullptr || ! gn->hasTruncatedInput() || result.error.isNotEmpty())
            return;

        int widest = 0;
        for (auto* in : gn->getDirectInputNodes())
            if (in != nullptr)
                widest = juce::jmax (widest, in->getNodeProperties().numberOfChannels);

        juce::String name = "node " + juce::String (id);
        if (const auto* info = graph.getNodeRegistry().getNodeInfo (id))
            name = "\"" + (info->displayName.isNotEmpty() ? info->displayName : info->nodeType) + "\" (node " + juce::String (id) + ")";
        if (auto core = gn->getProcessingCore())
            name += " [" + core->getName() + "]";

        result.error = name + " receives " + juce::String (widest) + " channels but carries at most "
                       + juce::String (gn->getMaxChannels()) + " (" + juce::String (widest) + " > "
                       + juce::String (gn->getMaxChannels()) + "); nothing was built";
    };
    checkWidth (request.outputNodeId, root.get());
    for (auto& [id, n] : context.builtNodes)
        checkWidth (id, n.get());

    if (result.error.isNotEmpty())
    {
        sorvel::logLine (sorvel::LogLevelWarn, "UnifiedGraph", result.error);
        return result;
    }

    result.root = std::make_unique<UnifiedSorvelChainAdapter> (std::move (root), std::move (context.builtNodes),
                                                               graph.getNodeRegistry().allocateUnifiedNodeId());
    return result;
}
