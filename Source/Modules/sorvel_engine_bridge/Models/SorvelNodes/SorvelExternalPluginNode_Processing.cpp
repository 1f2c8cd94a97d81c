#include "SorvelExternalPluginNode.h"
#include "ChunkedPluginProcessing.h"

#include <sorvel_core/Models/SorvelNodes/plugin/ExternalPluginParameters.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>

#include <cmath>

namespace SorvelNodes
{

namespace
{
    constexpr int externalNodePrepareTimeoutMs = 5000;

    void externalNodeSetGainTarget (juce::SmoothedValue<float>& smoother, float target) noexcept
    {
        if (std::abs (smoother.getTargetValue() - target) > 1.0e-7f)
            smoother.setTargetValue (target);
    }
}

//==============================================================================
void SorvelExternalPluginNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    SorvelAudioNode::prepareToPlay (info);
    preparePlugin (info.sampleRate, info.blockSize, true);
}

void SorvelExternalPluginNode::allocateProcessingBuffers (int blockSize)
{
    const int capacity = 4 * juce::jmax (1, blockSize);

    if (scratch.getNumSamples() != capacity || scratch.getNumChannels() != channelCapacity)
        scratch.setSize (channelCapacity, capacity, false, true, false);
    if (dry.getNumSamples() != capacity || dry.getNumChannels() != channelCapacity)
        dry.setSize (channelCapacity, capacity, false, true, false);
    scratch.clear();
    dry.clear();

    delayCapacity = juce::jmax (192000, capacity);
    dryDelay.prepare (channelCapacity, delayCapacity);
    delayInUse = 0;
    midiScratch.ensureSize (2048);
    sampleCapacity = capacity;
    buffersReady = true;
}

void SorvelExternalPluginNode::preparePlugin (double sampleRate, int blockSize, bool publishInputs)
{
    uint64_t request = 0;
    bool due = false;
    {
        const juce::ScopedLock sl (nodeLock);
        currentSampleRate = sampleRate;
        currentBlockSize = blockSize;
        allocateProcessingBuffers (blockSize);

        const auto ramp = (int) std::floor (sampleRate * 0.02);
        inputGainSmoother.reset (juce::jmax (1, ramp));
        outputGainSmoother.reset (juce::jmax (1, ramp));
        inputGainSmoother.setCurrentAndTargetValue (ExternalPluginParameters::gainOrUnity (rawInputGain));
        outputGainSmoother.setCurrentAndTargetValue (ExternalPluginParameters::gainOrUnity (rawOutputGain));

        if (pluginInstance != nullptr && ! (pluginPrepared && preparedSampleRate == sampleRate && preparedBlockSize.load() == blockSize))
        {
            pluginPrepared = false;
            request = ++prepareRequestCount;
            due = true;
        }
    }

    if (due)
        preparePluginOnCorrectThread (sampleRate, blockSize);

    const juce::ScopedLock sl (nodeLock);
    if (! due || prepareRequestCount == request)
    {
        cachedReady = pluginInstance == nullptr || pluginPrepared;
        if (pluginInstance != nullptr)
            cachedLatencySamples = pluginInstance->getLatencySamples();
    }

    if (publishInputs)
        publishInputSnapshot();
}

bool SorvelExternalPluginNode::runsOnMessageThreadOnly() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginDescription.pluginFormatName == "VST3";
}

bool SorvelExternalPluginNode::preparePluginOnCorrectThread (double sampleRate, int blockSize)
{
    auto step = [this, sampleRate, blockSize]
    {
        const juce::ScopedLock sl (nodeLock);
        return prepareStepLocked (sampleRate, blockSize);
    };

    if (! runsOnMessageThreadOnly())
        return step();

    // A VST3 instance is prepared on the framework's message thread; a busy one fails the prepare.
    return sorvel::MessageThreadInvoker::invokeBlockingOnFrameworkThread (step, externalNodePrepareTimeoutMs);
}

bool SorvelExternalPluginNode::prepareStepLocked (double sampleRate, int blockSize)
{
    if (pluginInstance == nullptr || removalRequested.load())
        return false;

    try
    {
        pluginInstance->prepareToPlay (sampleRate, blockSize);
    }
    catch (...)
    {
        pluginPrepared = false;
        preparedSampleRate = 0.0;
        preparedBlockSize = 0;
        return false;
    }

    pluginPrepared = true;
    preparedSampleRate = sampleRate;
    preparedBlockSize = blockSize;
    cachedLatencySamples = pluginInstance->getLatencySamples();
    deliverPendingPluginState();
    return true;
}

bool SorvelExternalPluginNode::isPreparationFailed() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance != nullptr && ! pluginPrepared;
}

//==============================================================================
bool SorvelExternalPluginNode::isPluginReadyToProcess()
{
    const juce::ScopedTryLock tl (nodeLock);
    if (! tl.isLocked())
        return cachedReady.load();

    const bool ready = pluginInstance == nullptr || pluginPrepared;
    cachedReady = ready;
    return ready;
}

int SorvelExternalPluginNode::getLatencySamples() const
{
    const juce::ScopedTryLock tl (nodeLock);
    if (! tl.isLocked())
        return cachedLatencySamples.load();

    const int latency = pluginInstance != nullptr ? pluginInstance->getLatencySamples() : 0;
    cachedLatencySamples = latency;
    return latency;
}

int SorvelExternalPluginNode::getNumInputChannels() const
{
    const juce::ScopedTryLock tl (nodeLock);
    if (! tl.isLocked())
        return cachedInputChannels.load();

    int count = 2;
    if (pluginInstance != nullptr)
        count = pluginInstance->getBus (true, 0) != nullptr ? pluginInstance->getBus (true, 0)->getNumberOfChannels() : 0;
    cachedInputChannels = count;
    return count;
}

int SorvelExternalPluginNode::getNumOutputChannels() const
{
    const juce::ScopedTryLock tl (nodeLock);
    if (! tl.isLocked())
        return cachedOutputChannels.load();

    int count = 2;
    if (pluginInstance != nullptr)
        count = pluginInstance->getBus (false, 0) != nullptr ? pluginInstance->getBus (false, 0)->getNumberOfChannels() : 0;
    cachedOutputChannels = count;
    return count;
}

bool SorvelExternalPluginNode::acceptsMidiInput() const
{
    const juce::ScopedTryLock tl (nodeLock);
    if (tl.isLocked())
        cachedAcceptsMidi = pluginInstance != nullptr && pluginInstance->acceptsMidi();
    return cachedAcceptsMidi.load();
}

bool SorvelExternalPluginNode::producesMidiOutput() const
{
    const juce::ScopedTryLock tl (nodeLock);
    if (tl.isLocked())
        cachedProducesMidi = pluginInstance != nullptr && pluginInstance->producesMidi();
    return cachedProducesMidi.load();
}

audioengine::graph::NodeProperties SorvelExternalPluginNode::getNodeProperties()
{
    auto properties = SorvelAudioNode::getNodeProperties();
    const juce::ScopedLock sl (nodeLock);

    if (pluginInstance != nullptr)
    {
        auto* in = pluginInstance->getBus (true, 0);
        auto* out = pluginInstance->getBus (false, 0);
        properties.numberOfChannels = juce::jmax (in != nullptr ? in->getNumberOfChannels() : 0,
                                                  out != nullptr ? out->getNumberOfChannels() : 0);
        properties.latencyNumSamples = pluginInstance->getLatencySamples();
    }
    else
    {
        properties.numberOfChannels = juce::jmax (2, properties.numberOfChannels);
        properties.latencyNumSamples = 0;
    }

    return properties;
}

//==============================================================================
void SorvelExternalPluginNode::process (ProcessContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    processingInFlight = true;
    const auto output = context.buffers.audio;
    const int nc = (int) output.getNumChannels();
    const int nf = (int) output.getNumFrames();

    const juce::ScopedTryLock tl (nodeLock);

    if (removalRequested.load() || ! tl.isLocked())
    {
        output.clear();
        processingInFlight = false;
        return;
    }

    copyInputToBuffer (output);

    applyPendingBypassChanges();

    if (nf == 0 || isBypassed())
    {
        processingInFlight = false;
        return;
    }

    namespace EPP = ExternalPluginParameters;
    const float mix = rawMix != nullptr ? rawMix->load() : 1.0f;
    const bool enabled = rawEnabled == nullptr || rawEnabled->load() >= 0.5f;
    const bool sidechainOn = rawSidechainEnabled != nullptr && rawSidechainEnabled->load() >= 0.5f;
    externalNodeSetGainTarget (inputGainSmoother, EPP::gainOrUnity (rawInputGain));
    externalNodeSetGainTarget (outputGainSmoother, EPP::gainOrUnity (rawOutputGain));

    const int ins = pluginInstance != nullptr ? pluginInstance->getTotalNumInputChannels() : 0;
    const int outs = pluginInstance != nullptr ? pluginInstance->getTotalNumOutputChannels() : 0;
    const int widest = juce::jmax (ins, outs, nc);

    if (! enabled || pluginInstance == nullptr || currentSampleRate <= 0.0 || ! pluginPrepared || ! buffersReady
        || widest > channelCapacity || nf > sampleCapacity)
    {
        processingInFlight = false;
        return;
    }

    const float q = inputGainSmoother.skip (nf);
    const bool mixes = mix < 0.999f;

    if (mixes)
    {
        const int latency = cachedLatencySamples.load();
        const int wanted = latency >= 1 && latency <= delayCapacity ? latency : 0;

        if (wanted != delayInUse)
        {
            dryDelay.setDelay (wanted);
            delayInUse = wanted;
        }

        for (int c = 0; c < nc; ++c)
            juce::FloatVectorOperations::multiply (dry.getWritePointer (c), output.getChannel ((uint32_t) c), q, nf);

        const AudioView dryView { { dry.getArrayOfWritePointers(), 0 }, { (uint32_t) nc, (uint32_t) nf } };
        dryDelay.processInPlace (dryView, nf);
    }

    for (int c = 0; c < widest; ++c)
        scratch.clear (c, 0, nf);

    if (ins == 1 && nc > 1)
    {
        juce::FloatVectorOperations::add (scratch.getWritePointer (0), output.getChannel (0), output.getChannel (1), nf);
        juce::FloatVectorOperations::multiply (scratch.getWritePointer (0), q * 0.5f, nf);
    }
    else
    {
        for (int c = 0; c < juce::jmin (nc, ins); ++c)
            juce::FloatVectorOperations::multiply (scratch.getWritePointer (c), output.getChannel ((uint32_t) c), q, nf);
    }

    // Sidechain: only from a node among this node's inputs, never fetched elsewhere.
    const int sidechainId = sidechainNodeId.load();
    auto* mainBus = pluginInstance->getBus (true, 0);
    const int mainChannels = mainBus != nullptr ? mainBus->getNumberOfChannels() : ins;

    if (sidechainOn && sidechainId != 0 && mainChannels < ins)
    {
        const PublishedInputs inputs (*this);

        for (auto* input : inputs.get())
        {
            auto* audioNode = dynamic_cast<SorvelAudioNode*> (input);
            if (audioNode == nullptr || audioNode->getNodeId() != sidechainId || ! input->hasProcessed())
                continue;

            const auto source = input->getProcessedOutput().audio;
            const int frames = juce::jmin (nf, (int) source.getNumFrames());

            for (int i = 0; mainChannels + i < ins && i < (int) source.getNumChannels(); ++i)
                juce::FloatVectorOperations::multiply (scratch.getWritePointer (mainChannels + i), source.getChannel ((uint32_t) i), q, frames);
            break;
        }
    }

    midiScratch.clear();
    processPluginInChunks (*pluginInstance, scratch.getArrayOfWritePointers(), juce::jmax (ins, outs), nf,
                           preparedBlockSize.load(), midiScratch);
    midiScratch.clear();

    const float g = outputGainSmoother.skip (nf);
    const int written = (outs == 1 && nc > 1) ? nc : juce::jmin (nc, outs);

    for (int c = 0; c < written; ++c)
    {
        const auto* wet = scratch.getReadPointer (outs == 1 ? 0 : c);
        auto* out = output.getChannel ((uint32_t) c);

        if (! mixes)
        {
            juce::FloatVectorOperations::multiply (out, wet, g, nf);
        }
        else
        {
            const auto* drySamples = dry.getReadPointer (c);
            for (int i = 0; i < nf; ++i)
                out[i] = (mix * wet[i] + (1.0f - mix) * drySamples[i]) * g;
        }
    }

    for (int c = written; c < nc; ++c)
        std::fill_n (output.getChannel ((uint32_t) c), nf, 0.0f);

    processingInFlight = false;
}

//==============================================================================
bool SorvelExternalPluginNode::processAudioBuffer (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedTryLock tl (nodeLock);
    if (! tl.isLocked())
        return false;

    const int nc = buffer.getNumChannels();
    const int ns = buffer.getNumSamples();

    if (pluginInstance == nullptr || ! pluginPrepared || nc <= 0 || ns <= 0 || ! buffersReady)
        return false;

    const int ins = pluginInstance->getTotalNumInputChannels();
    const int outs = pluginInstance->getTotalNumOutputChannels();
    const int widest = juce::jmax (ins, outs, nc);

    // Longer blocks than four prepared blocks pass through unprocessed.
    if (widest > channelCapacity || ns > sampleCapacity)
        return false;

    const int chunk = preparedBlockSize.load();

    if (nc == ins && nc == outs)
    {
        processPluginInChunks (*pluginInstance, buffer.getArrayOfWritePointers(), nc, ns, chunk, midi);
        return true;
    }

    for (int c = 0; c < widest; ++c)
        scratch.clear (c, 0, ns);

    const int copied = juce::jmin (ins, nc);
    for (int c = 0; c < copied; ++c)
        scratch.copyFrom (c, 0, buffer, c, 0, ns);

    if (ins == 1 && nc > 1)
    {
        scratch.clear (0, 0, ns);
        scratch.addFrom (0, 0, buffer, 0, 0, ns, 0.5f);
        scratch.addFrom (0, 0, buffer, 1, 0, ns, 0.5f);
    }

    for (int c = copied; c < ins && copied > 0; ++c)
        scratch.copyFrom (c, 0, scratch, copied - 1, 0, ns);

    processPluginInChunks (*pluginInstance, scratch.getArrayOfWritePointers(), juce::jmax (ins, outs), ns, chunk, midi);

    for (int c = 0; c < juce::jmin (outs, nc); ++c)
        buffer.copyFrom (c, 0, scratch, c, 0, ns);

    if (outs == 1 && nc > 1)
        buffer.copyFrom (1, 0, scratch, 0, 0, ns);

    return true;
}

} // namespace SorvelNodes
