#include "ExternalPluginProcessingCore.h"
#include "ExternalPluginParameters.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace SorvelNodes
{

namespace EPP = ExternalPluginParameters;

ExternalPluginProcessingCore::ExternalPluginProcessingCore (int32_t nodeId)
    : SorvelProcessingCore (nodeId, EPP::createLayout (true))
{
    ownInputGain = getRawParameterValue (EPP::inputGain);
    ownOutputGain = getRawParameterValue (EPP::outputGain);
    ownEnabled = getRawParameterValue (EPP::pluginEnabled);
}

ExternalPluginProcessingCore::~ExternalPluginProcessingCore()
{
    setUnifiedNode (nullptr);
    heldNode.reset();
}

//==============================================================================
bool ExternalPluginProcessingCore::isNodeCurrent (sorvel::IExternalPluginProcessingNode* node) const noexcept
{
    return node != nullptr && connectionCounter.load() == connectValue.load();
}

void ExternalPluginProcessingCore::bindNodeValues (sorvel::IExternalPluginProcessingNode* node)
{
    const bool current = isNodeCurrent (node);
    rawInputGain = current ? node->getRawParameterValue (EPP::inputGain) : nullptr;
    rawOutputGain = current ? node->getRawParameterValue (EPP::outputGain) : nullptr;
    rawMix = current ? node->getRawParameterValue (EPP::mix) : nullptr;
    rawEnabled = current ? node->getRawParameterValue (EPP::pluginEnabled) : nullptr;
}

void ExternalPluginProcessingCore::readGainsFromNode (sorvel::IExternalPluginProcessingNode* node)
{
    if (! isNodeCurrent (node))
        return;

    const auto in = EPP::gainOrUnity (node->getRawParameterValue (EPP::inputGain));
    const auto out = EPP::gainOrUnity (node->getRawParameterValue (EPP::outputGain));
    const auto* mixValue = node->getRawParameterValue (EPP::mix);
    const float mix = mixValue != nullptr ? mixValue->load() : 1.0f;

    if (isNodeCurrent (connectedNode.load()))
    {
        storedInputGain = in;
        storedOutputGain = out;
        storedMix = mix;
    }
}

//==============================================================================
bool ExternalPluginProcessingCore::prepareProcessing (double sampleRate, int blockSize)
{
    auto* node = connectedNode.load();

    if (sampleRate != getSampleRate() || blockSize != getBlockSize() || ! buffersReady)
    {
        ScopedStructuralChange change (*this);
        const int capacity = juce::jmax (2048, 4 * blockSize);
        scratch.setSize (maxChannels, capacity, false, true, true);
        scratch.clear();
        dryBuffer.setSize (maxChannels, capacity, false, true, true);
        dryBuffer.clear();
        delayCapacity = juce::jmax (capacity, 192000);
        dryDelay.prepare (maxChannels, delayCapacity);
        rememberedLatency = 0;
        midi.ensureSize (2048);
        midi.clear();
        buffersReady = true;

        bindNodeValues (node);
        readGainsFromNode (node);

        const auto rampLength = (int) std::floor (sampleRate * 0.02);
        for (auto* ramp : { &mixRamp, &inputGainRamp, &outputGainRamp })
            ramp->reset (rampLength);
        mixRamp.setCurrentAndTargetValue (storedMix.load());
        inputGainRamp.setCurrentAndTargetValue (storedInputGain.load());
        outputGainRamp.setCurrentAndTargetValue (storedOutputGain.load());

        storePrepareSettings (sampleRate, blockSize);

        if (node != nullptr)
            node->prepareForPlaybackWithSettings (sampleRate, blockSize);
        return true;
    }

    if (node != nullptr && ! node->isPluginReadyToProcess())
        node->prepareForPlaybackWithSettings (sampleRate, blockSize);
    return true;
}

//==============================================================================
bool ExternalPluginProcessingCore::captureDry (const AudioView& block, int channels, int frames, float inputGain,
                                               sorvel::IExternalPluginProcessingNode* node) noexcept
{
    const int latency = isNodeCurrent (node) ? juce::jmax (0, node->getLatencySamples()) : 0;

    if (latency != rememberedLatency)
    {
        dryDelay.setDelay (juce::jmin (latency, delayCapacity));
        rememberedLatency = latency;
    }

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::multiply (dryBuffer.getWritePointer (c), block.getChannel ((uint32_t) c), inputGain, frames);

    const AudioView dry { { dryBuffer.getArrayOfWritePointers(), 0 }, { (uint32_t) channels, (uint32_t) frames } };
    dryDelay.processInPlace (dry, frames);
    return true;
}

void ExternalPluginProcessingCore::processBuffer (const AudioView& block)
{
    processing = true;
    const int channels = (int) block.getNumChannels();
    const int frames = (int) block.getNumFrames();

    auto* node = connectedNode.load();
    const auto* rawIn = rawInputGain.load();
    const auto* rawOut = rawOutputGain.load();
    const auto* rawMixValue = rawMix.load();
    const auto* rawOn = rawEnabled.load();

    const float inTarget = EPP::gainOrUnity (rawIn != nullptr ? rawIn : ownInputGain);
    const float outTarget = EPP::gainOrUnity (rawOut != nullptr ? rawOut : ownOutputGain);
    const float mix = rawMixValue != nullptr ? rawMixValue->load() : storedMix.load();
    const bool enabled = (rawOn != nullptr ? rawOn->load() : (ownEnabled != nullptr ? ownEnabled->load() : 1.0f)) >= 0.5f;

    inputGainRamp.setTargetValue (inTarget);
    outputGainRamp.setTargetValue (outTarget);

    if (node == nullptr || isBypassed() || ! enabled || frames == 0)
    {
        setTargetAndSkip (mixRamp, mix, frames);
        inputGainRamp.skip (frames);
        outputGainRamp.skip (frames);
        processing = false;
        return;
    }

    const float inputGain = inputGainRamp.skip (frames);
    const bool fits = buffersReady && channels <= maxChannels && frames <= scratch.getNumSamples();
    const bool mixes = mix < 0.999f && fits && captureDry (block, channels, frames, inputGain, node);

    if (std::abs (inputGain - 1.0f) > 0.001f)
        audioengine::buffer::applyGain (block, inputGain);

    const float outputGain = outputGainRamp.skip (frames);
    bool pluginRan = false;

    if (fits)
    {
        for (int c = 0; c < channels; ++c)
            scratch.copyFrom (c, 0, block.getChannel ((uint32_t) c), frames);
        midi.clear();

        if (isNodeCurrent (node))
        {
            juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), channels, frames);

            if (node->processAudioBuffer (view, midi))
            {
                for (int c = 0; c < channels; ++c)
                    std::copy_n (scratch.getReadPointer (c), frames, block.getChannel ((uint32_t) c));
                pluginRan = true;
            }
        }

        if (! pluginRan && ! isNodeCurrent (node))
            connectedNode.compare_exchange_strong (node, nullptr);
    }

    if (mixes && mix > 0.001f)
    {
        float* wet[maxChannels] = {};
        for (int c = 0; c < channels; ++c)
            wet[c] = block.getChannel ((uint32_t) c);
        mixDryWetLinear (dryBuffer.getArrayOfReadPointers(), wet, channels, frames, mixRamp, mix);
    }
    else if (mixes && pluginRan)
    {
        setTargetAndSkip (mixRamp, 0.0f, frames);
        for (int c = 0; c < channels; ++c)
            std::copy_n (dryBuffer.getReadPointer (c), frames, block.getChannel ((uint32_t) c));
    }
    else
    {
        setTargetAndSkip (mixRamp, mix, frames);
    }

    if (std::abs (outputGain - 1.0f) > 0.001f)
        audioengine::buffer::applyGain (block, outputGain);

    processing = false;
}

//==============================================================================
void ExternalPluginProcessingCore::setParameterValue (const juce::String& id, float value)
{
    if (id == EPP::mix)
    {
        storedMix = value;
        return;
    }

    if (id != EPP::inputGain && id != EPP::outputGain && id != EPP::pluginEnabled && id != EPP::sidechainEnabled)
        return;

    SorvelProcessingCore::setParameterValue (id, value);

    if (id == EPP::inputGain)
        storedInputGain = EPP::decibelsToGain (SorvelProcessingCore::getParameterValue (id));
    else if (id == EPP::outputGain)
        storedOutputGain = EPP::decibelsToGain (SorvelProcessingCore::getParameterValue (id));
}

float ExternalPluginProcessingCore::getParameterValue (const juce::String& id) const
{
    if (id == EPP::mix)
        return storedMix.load();

    if (id == EPP::inputGain || id == EPP::outputGain || id == EPP::pluginEnabled || id == EPP::sidechainEnabled)
        return SorvelProcessingCore::getParameterValue (id);

    return 0.0f;
}

int ExternalPluginProcessingCore::getNumInputChannels() const
{
    auto* node = connectedNode.load();
    if (isNodeCurrent (node))
        cachedInputChannels = juce::jmax (1, node->getNumInputChannels());
    return cachedInputChannels.load();
}

int ExternalPluginProcessingCore::getNumOutputChannels() const
{
    auto* node = connectedNode.load();
    if (isNodeCurrent (node))
        cachedOutputChannels = juce::jmax (1, node->getNumOutputChannels());
    return cachedOutputChannels.load();
}

int ExternalPluginProcessingCore::getLatencySamples() const
{
    auto* node = connectedNode.load();
    return isNodeCurrent (node) ? juce::jmax (0, node->getLatencySamples()) : 0;
}

int ExternalPluginProcessingCore::getSidechainNodeId() const
{
    auto* node = connectedNode.load();
    return isNodeCurrent (node) ? node->getSidechainNodeId() : 0;
}

bool ExternalPluginProcessingCore::isBypassed() const
{
    if (SorvelProcessingCore::isBypassed())
        return true;

    auto* node = connectedNode.load();
    return node != nullptr && node->isBypassed();
}

//==============================================================================
juce::ValueTree ExternalPluginProcessingCore::saveState() const
{
    auto* node = connectedNode.load();

    if (isNodeCurrent (node))
        if (auto tree = node->saveState(); tree.isValid())
            return tree;

    juce::ValueTree tree ("ExternalPluginCore");
    tree.setProperty ("nodeId", (int) getNodeId(), nullptr);
    tree.setProperty (EPP::inputGain, SorvelProcessingCore::getParameterValue (EPP::inputGain), nullptr);
    tree.setProperty (EPP::outputGain, SorvelProcessingCore::getParameterValue (EPP::outputGain), nullptr);
    tree.setProperty (EPP::mix, storedMix.load(), nullptr);
    return tree;
}

bool ExternalPluginProcessingCore::loadState (const juce::ValueTree& state)
{
    auto* node = connectedNode.load();

    if (isNodeCurrent (node))
    {
        if (node->loadState (state))
            return true;
        if (isNodeCurrent (connectedNode.load()))
            return false;
    }

    for (auto* id : { EPP::inputGain, EPP::outputGain, EPP::mix })
        if (state.hasProperty (id))
            setParameterValue (id, (float) state.getProperty (id));

    restoreParametersFromState (state);
    return true;
}

//==============================================================================
void ExternalPluginProcessingCore::setDelegateNode (std::shared_ptr<SorvelAudioNode> node)
{
    if (auto* pluginNode = dynamic_cast<sorvel::IExternalPluginProcessingNode*> (node.get()))
    {
        heldNode = std::move (node);
        setUnifiedNode (pluginNode);
    }
}

void ExternalPluginProcessingCore::releaseDelegateNode()
{
    setUnifiedNode (nullptr);
    heldNode.reset();
}

void ExternalPluginProcessingCore::setUnifiedNode (sorvel::IExternalPluginProcessingNode* node)
{
    if (node != nullptr)
    {
        cachedInputChannels = juce::jmax (1, node->getNumInputChannels());
        cachedOutputChannels = juce::jmax (1, node->getNumOutputChannels());
        connectValue = connectionCounter.fetch_add (1) + 1;
        connectedNode = node;
        {
            ScopedStructuralChange change (*this);
            bindNodeValues (node);
        }

        if (isPrepared() && getSampleRate() > 0.0 && getBlockSize() > 0)
            node->prepareForPlaybackWithSettings (getSampleRate(), getBlockSize());
    }
    else
    {
        rawInputGain = nullptr;
        rawOutputGain = nullptr;
        rawMix = nullptr;
        rawEnabled = nullptr;
        connectionCounter.fetch_add (1);
        connectedNode = nullptr;

        // A block that started before the disconnection finishes with the old node.
        for (int waited = 0; processing.load() && waited < 500; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    readGainsFromNode (connectedNode.load());
}

} // namespace SorvelNodes
