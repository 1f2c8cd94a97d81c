#include "SorvelGateProcessingCore.h"


#include <cmath>
#include <limits>

namespace SorvelNodes
{
namespace
{
using GateCoreP = SorvelGateParameters;

constexpr const char* gateCoreIds[] = { GateCoreP::thresholdId, GateCoreP::rangeId, GateCoreP::attackId, GateCoreP::holdId,
                                        GateCoreP::releaseId, GateCoreP::hysteresisId, GateCoreP::mixId };

constexpr const char* gateNodeOnlyIds[] = { GateCoreP::stereoLinkId, GateCoreP::hpfEnabledId, GateCoreP::hpfFreqId, GateCoreP::lookaheadId,
                                            GateCoreP::sidechainId, GateCoreP::detectionId, GateCoreP::keyListenId };

int gateCoreIndexOf (const juce::String& id, const char* const* ids, int count)
{
    for (int i = 0; i < count; ++i)
        if (id == ids[i])
            return i;
    return -1;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelGateProcessingCore::createParameterLayout()
{
    return GateCoreP::createCoreLayout();
}

SorvelGateProcessingCore::SorvelGateProcessingCore (int32_t id, float initialThresholdDb)
    : SorvelDynamicsProcessingCore<SorvelGateNode> (id, createParameterLayout())
{
    for (auto& v : nodeOnlyValues)
        v.store (std::numeric_limits<float>::quiet_NaN());

    const float initial = GateCoreP::clamp (GateCoreP::thresholdId, initialThresholdDb);

    // The node does not exist yet: it takes the value when it is created and synced.
    if (std::abs (initial - GateCoreP::defaultThreshold) > 0.001f)
        if (auto* adapter = getParameterAdapter())
            adapter->setParameterValue (GateCoreP::thresholdId, initial);
}

SorvelGateProcessingCore::~SorvelGateProcessingCore() = default;

std::shared_ptr<SorvelGateNode> SorvelGateProcessingCore::createNode()
{
    return std::make_shared<SorvelGateNode> (getNodeId());
}

bool SorvelGateProcessingCore::prepareProcessing (double sampleRate, int blockSize)
{
    if (! SorvelDynamicsProcessingCore<SorvelGateNode>::prepareProcessing (sampleRate, blockSize))
        return false;

    // A node made by this preparation has not seen the graph's inputs yet.
    if (auto* node = getDelegateNode(); node != nullptr && ! graphInputs.empty())
        node->setInputNodes (graphInputs, graphInputsTag);

    const int frames = juce::jmax (1, blockSize);

    if (sidechainBuffer.getNumChannels() != SorvelGateNode::maxChannels || sidechainBuffer.getNumSamples() != frames)
        sidechainBuffer.setSize (SorvelGateNode::maxChannels, frames, false, true, true);

    sidechainBuffer.clear();
    return true;
}

void SorvelGateProcessingCore::setParameterValue (const juce::String& id, float value)
{
    const float v = GateCoreP::clamp (id, value);

    if (const int k = gateCoreIndexOf (id, gateNodeOnlyIds, numNodeOnly); k >= 0)
        nodeOnlyValues[(size_t) k].store (v);
    else
        SorvelProcessingCore::setParameterValue (id, v);

    if (auto* node = getDelegateNode())
        node->setParameterValue (id, v);
}

float SorvelGateProcessingCore::getParameterValue (const juce::String& id) const
{
    return gateCoreIndexOf (id, gateCoreIds, (int) std::size (gateCoreIds)) >= 0 ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
}

void SorvelGateProcessingCore::syncParametersToNode()
{
    for (auto* id : gateCoreIds)
    {
        auto* raw = getRawParameterValue (id);
        applyParameterIfFinite (id, raw != nullptr ? raw->load() : 0.0f);
    }

    auto* node = getDelegateNode();

    if (node == nullptr)
        return;

    for (int k = 0; k < numNodeOnly; ++k)
        if (const float v = nodeOnlyValues[(size_t) k].load(); std::isfinite (v))
            node->setParameterValue (gateNodeOnlyIds[k], v);

    node->setSidechainNodeId (sidechainSource.load());
}

void SorvelGateProcessingCore::setDelegateInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t tag)
{
    graphInputs = inputs;
    graphInputsTag = tag;
    SorvelDynamicsProcessingCore<SorvelGateNode>::setDelegateInputNodes (inputs, tag);
}

int SorvelGateProcessingCore::getSidechainNodeId() const
{
    if (auto* node = getDelegateNode())
        return node->getSidechainNodeId();

    return sidechainSource.load();
}

void SorvelGateProcessingCore::setSidechainNodeId (int nodeId)
{
    sidechainSource.store (nodeId);

    if (auto* node = getDelegateNode())
        node->setSidechainNodeId (nodeId);
}

void SorvelGateProcessingCore::processWithNode (const AudioView& block, int channelCount, SorvelGateNode& node)
{
    const int sidechainId = node.getSidechainNodeId();

    if (! node.isSidechainActive() || sidechainId == 0)
    {
        SorvelDynamicsProcessingCore<SorvelGateNode>::processWithNode (block, channelCount, node);
        return;
    }

    const int frames = (int) block.getNumFrames();
    const int n = juce::jmin (channelCount, (int) block.getNumChannels(), SorvelGateNode::maxChannels);

    if (n <= 0 || frames == 0)
        return;

    const audioengine::buffer::ChannelArrayView<float>* source = nullptr;
    audioengine::buffer::ChannelArrayView<float> sourceAudio;
    const SorvelAudioNode::PublishedInputs inputs (node);

    for (auto* input : inputs.get())
    {
        if (input == nullptr || ! input->hasProcessed() || input->getNodeProperties().nodeID != (size_t) sidechainId)
            continue;

        sourceAudio = input->getProcessedOutput().audio;
        source = &sourceAudio;
        break;
    }

    // A key source that is not among the inputs: the gate keys on its own signal.
    if (source == nullptr)
    {
        SorvelDynamicsProcessingCore<SorvelGateNode>::processWithNode (block, channelCount, node);
        return;
    }

    const int k = juce::jmin (n, (int) source->getNumChannels());
    const int f = juce::jmin (frames, (int) source->getNumFrames());

    if (sidechainBuffer.getNumChannels() < juce::jmax (k, 1) || sidechainBuffer.getNumSamples() < frames)
    {
        // Sized at preparation; a larger block is a caller's error, survived here.
        ++keyGrowthCount;
        sorvelLogAssertion ("Source/Modules/sorvel_core/Models/SorvelNodes/SorvelGateProcessingCore", __LINE__);
        sidechainBuffer.setSize (juce::jmax (sidechainBuffer.getNumChannels(), k, 1), frames, false, true, true);
    }

    for (int c = 0; c < k; ++c)
    {
        std::copy_n (source->getChannel ((uint32_t) c), f, sidechainBuffer.getWritePointer (c));
        std::fill (sidechainBuffer.getWritePointer (c) + f, sidechainBuffer.getWritePointer (c) + frames, 0.0f);
    }

    if (k == 0)
        sidechainBuffer.clear (0, 0, frames);

    const AudioView key { { sidechainBuffer.getArrayOfWritePointers(), 0 }, { (uint32_t) juce::jmax (k, 1), (uint32_t) frames } };
    node.processAudioBlock (block.getChannelRange (0, (uint32_t) n), &key);

    for (auto c = (uint32_t) n; c < block.getNumChannels(); ++c)
        std::fill_n (block.getChannel (c), frames, 0.0f);
}

} // namespace SorvelNodes
