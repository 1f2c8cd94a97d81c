#include "SorvelAlgorithmicReverbProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using ReverbCoreP = SorvelAlgorithmicReverbParameters;
} // namespace

SorvelAlgorithmicReverbProcessingCore::SorvelAlgorithmicReverbProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelAlgorithmicReverbNode> (id, createParameterLayout())
{
}

SorvelAlgorithmicReverbProcessingCore::~SorvelAlgorithmicReverbProcessingCore() = default;

float SorvelAlgorithmicReverbProcessingCore::adapterValue (const char* id) const
{
    auto* raw = getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}

void SorvelAlgorithmicReverbProcessingCore::store (const char* id, float value)
{
    if (auto* adapter = getParameterAdapter())
        adapter->setParameterValue (id, value);
}

//==============================================================================
void SorvelAlgorithmicReverbProcessingCore::setAlgorithm (float index)
{
    const int a = juce::jlimit (0, 3, (int) std::round (std::isfinite (index) ? index : 0.0f));
    store (ReverbCoreP::coreAlgorithmId, (float) a);
    if (auto* node = getDelegateNode())
        node->setAlgorithm (a);
}

void SorvelAlgorithmicReverbProcessingCore::setDecayTime (float s)
{
    s = juce::jlimit (ReverbCoreP::minDecay, ReverbCoreP::maxDecay, s);
    store (ReverbCoreP::coreDecayTimeId, s);
    if (auto* node = getDelegateNode())
        node->setDecayTime (s);
}

void SorvelAlgorithmicReverbProcessingCore::setDamping (float f)
{
    f = juce::jlimit (0.0f, 1.0f, f);
    store (ReverbCoreP::coreDampingId, f);
    if (auto* node = getDelegateNode())
        node->setDamping (f * 100.0f);
}

void SorvelAlgorithmicReverbProcessingCore::setDiffusion (float f)
{
    f = juce::jlimit (0.0f, 1.0f, f);
    store (ReverbCoreP::coreDiffusionId, f);
    if (auto* node = getDelegateNode())
        node->setDiffusion (f * 100.0f);
}

void SorvelAlgorithmicReverbProcessingCore::setWidth (float f)
{
    f = juce::jlimit (0.0f, 1.0f, f);
    store (ReverbCoreP::coreWidthId, f);
    if (auto* node = getDelegateNode())
        node->setWidth (f * 100.0f);
}

void SorvelAlgorithmicReverbProcessingCore::setPreDelay (float s)
{
    s = juce::jlimit (0.0f, 0.2f, s);
    store (ReverbCoreP::corePreDelayId, s);
    if (auto* node = getDelegateNode())
        node->setPreDelay (s * 1000.0f);
}

void SorvelAlgorithmicReverbProcessingCore::setModulation (float f)
{
    f = juce::jlimit (0.0f, 1.0f, f);
    store (ReverbCoreP::coreModulationId, f);
    if (auto* node = getDelegateNode())
        node->setModulation (f * 100.0f);
}

void SorvelAlgorithmicReverbProcessingCore::setBassDecay (float m)
{
    m = juce::jlimit (ReverbCoreP::minBassDecay, ReverbCoreP::maxBassDecay, m);
    store (ReverbCoreP::coreBassDecayId, m);
    if (auto* node = getDelegateNode())
        node->setBassDecay (m);
}

void SorvelAlgorithmicReverbProcessingCore::setMix (float w)
{
    w = juce::jlimit (0.0f, 1.0f, w);
    store (ReverbCoreP::coreMixId, w);
    if (auto* node = getDelegateNode())
        node->setMix (w);
}

float SorvelAlgorithmicReverbProcessingCore::getDecayTime() const  { return adapterValue (ReverbCoreP::coreDecayTimeId); }
float SorvelAlgorithmicReverbProcessingCore::getDamping() const    { return adapterValue (ReverbCoreP::coreDampingId); }
float SorvelAlgorithmicReverbProcessingCore::getDiffusion() const  { return adapterValue (ReverbCoreP::coreDiffusionId); }
float SorvelAlgorithmicReverbProcessingCore::getWidth() const      { return adapterValue (ReverbCoreP::coreWidthId); }
float SorvelAlgorithmicReverbProcessingCore::getPreDelay() const   { return adapterValue (ReverbCoreP::corePreDelayId); }
float SorvelAlgorithmicReverbProcessingCore::getModulation() const { return adapterValue (ReverbCoreP::coreModulationId); }
float SorvelAlgorithmicReverbProcessingCore::getBassDecay() const  { return adapterValue (ReverbCoreP::coreBassDecayId); }
float SorvelAlgorithmicReverbProcessingCore::getMix() const        { return adapterValue (ReverbCoreP::coreMixId); }

void SorvelAlgorithmicReverbProcessingCore::setParameterValue (const juce::String& id, float value)
{
    if (! std::isfinite (value))
        return;

    if (id == ReverbCoreP::coreAlgorithmId)        setAlgorithm (value);
    else if (id == ReverbCoreP::coreDecayTimeId)   setDecayTime (value);
    else if (id == ReverbCoreP::coreDampingId)     setDamping (value);
    else if (id == ReverbCoreP::coreDiffusionId)   setDiffusion (value);
    else if (id == ReverbCoreP::coreWidthId)       setWidth (value);
    else if (id == ReverbCoreP::corePreDelayId)    setPreDelay (value);
    else if (id == ReverbCoreP::coreModulationId)  setModulation (value);
    else if (id == ReverbCoreP::coreBassDecayId)   setBassDecay (value);
    else if (id == ReverbCoreP::coreMixId)         setMix (value);
    else                                           SorvelProcessingCore::setParameterValue (id, value);
}

float SorvelAlgorithmicReverbProcessingCore::getParameterValue (const juce::String& id) const
{
    return hasParameterState() ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
}

void SorvelAlgorithmicReverbProcessingCore::syncParametersToNode()
{
    // In this order, so every value is clamped, written back and pushed.
    setAlgorithm (adapterValue (ReverbCoreP::coreAlgorithmId));
    setDecayTime (adapterValue (ReverbCoreP::coreDecayTimeId));
    setDamping (adapterValue (ReverbCoreP::coreDampingId));
    setDiffusion (adapterValue (ReverbCoreP::coreDiffusionId));
    setWidth (adapterValue (ReverbCoreP::coreWidthId));
    setPreDelay (adapterValue (ReverbCoreP::corePreDelayId));
    setModulation (adapterValue (ReverbCoreP::coreModulationId));
    setBassDecay (adapterValue (ReverbCoreP::coreBassDecayId));
    setMix (adapterValue (ReverbCoreP::coreMixId));
}

//==============================================================================
int SorvelAlgorithmicReverbProcessingCore::getNodeChannelCount() const noexcept
{
    const int m = juce::jmax (getConfiguredChannels(), getMinimumChannelCount());
    return m <= 0 ? 1 : juce::jmin (m, getMaxChannels());
}

bool SorvelAlgorithmicReverbProcessingCore::prepareProcessing (double sampleRate, int blockSize, int channels)
{
    setNumChannels (juce::jlimit (1, getMaxChannels(), channels));
    return prepareProcessing (sampleRate, blockSize);
}

void SorvelAlgorithmicReverbProcessingCore::configureNodeChannels (SorvelAlgorithmicReverbNode& node)
{
    const int count = getNodeChannelCount();
    node.updateChannelConfiguration (count, count);
    node.idleDetectionEnabled.store (false);
}

const std::vector<SorvelProcessingCore::SourceParameterMapping>& SorvelAlgorithmicReverbProcessingCore::nodeToCoreLinks()
{
    using M = SourceParameterMapping;
    static const std::vector<M> links { M { ReverbCoreP::decayTimeId, ReverbCoreP::coreDecayTimeId, 1.0f },
                                        M { ReverbCoreP::dampingId, ReverbCoreP::coreDampingId, 0.01f },
                                        M { ReverbCoreP::diffusionId, ReverbCoreP::coreDiffusionId, 0.01f },
                                        M { ReverbCoreP::widthId, ReverbCoreP::coreWidthId, 0.01f },
                                        M { ReverbCoreP::preDelayId, ReverbCoreP::corePreDelayId, 0.001f },
                                        M { ReverbCoreP::modulationId, ReverbCoreP::coreModulationId, 0.01f },
                                        M { ReverbCoreP::bassDecayId, ReverbCoreP::coreBassDecayId, 1.0f },
                                        M { ReverbCoreP::algorithmId, ReverbCoreP::coreAlgorithmId, 1.0f },
                                        M { ReverbCoreP::mixId, ReverbCoreP::coreMixId, 1.0f } };
    return links;
}

void SorvelAlgorithmicReverbProcessingCore::wireNode (SorvelAlgorithmicReverbNode& node)
{
    bindMappedNodeParameters (&node.getParameterState(), nodeToCoreLinks());
}

void SorvelAlgorithmicReverbProcessingCore::setParameterFromNode (const juce::String& nodeParameterId, float nodeValue)
{
    // "damping", "width" and the others share their id with the core but not
    // their unit (node percent, core fraction): only the links say which is
    // meant, and a node id without a link has no core parameter.
    for (const auto& link : nodeToCoreLinks())
    {
        if (link.sourceParameterId == nodeParameterId)
        {
            setParameterValue (link.destParameterId, nodeValue * link.scale + link.offset);
            return;
        }
    }
}

std::shared_ptr<SorvelAlgorithmicReverbNode> SorvelAlgorithmicReverbProcessingCore::createNode()
{
    // The core's values go to the node right after (syncParametersToNode);
    // the links then carry the node's later edits back.
    auto node = std::make_shared<SorvelAlgorithmicReverbNode> (getNodeId());
    wireNode (*node);
    return node;
}

bool SorvelAlgorithmicReverbProcessingCore::onNodeAttached (SorvelAlgorithmicReverbNode& node)
{
    wireNode (node);
    updateParametersFromAdapter();

    if (! isPrepared() || getSampleRate() <= 0.0)
        return false;

    configureNodeChannels (node);
    node.prepare (getSampleRate(), getBlockSize());
    return true;
}

void SorvelAlgorithmicReverbProcessingCore::processBuffer (const AudioView& block)
{
    auto* node = getDelegateNode();

    if (! isPrepared() || node == nullptr || block.getNumFrames() == 0)
        return;

    // Bypassed: the block keeps its input (the node has no latency), the
    // configured channels replicated up to the minimum count.
    if (isBypassed())
    {
        replicateConfiguredChannels (block);
        return;
    }

    updateParametersFromAdapter();
    processWithNode (block, juce::jmin ((int) block.getNumChannels(), getNodeChannelCount()), *node);
}

void SorvelAlgorithmicReverbProcessingCore::processWithNode (const AudioView& block, int channelCount, SorvelAlgorithmicReverbNode& node)
{
    SorvelDelegatingProcessingCore<SorvelAlgorithmicReverbNode>::processWithNode (block, channelCount, node);

    const auto frames = block.getNumFrames();
    if (frames == 0 || block.getNumChannels() == 0)
        return;

    double loudest = 0.0;
    for (uint32_t c = 0; c < block.getNumChannels(); ++c)
    {
        double sum = 0.0;
        const auto* s = block.getChannel (c);
        for (uint32_t i = 0; i < frames; ++i)
            sum += (double) s[i] * s[i];
        loudest = juce::jmax (loudest, std::sqrt (sum / frames));
    }
    outputLevel = (float) loudest;
}

} // namespace SorvelNodes
