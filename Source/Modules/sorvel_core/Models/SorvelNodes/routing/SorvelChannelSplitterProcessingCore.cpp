#include "SorvelChannelSplitterProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using SplitterP = SorvelChannelSplitterParameters;
const juce::String channelsId (SplitterP::channelsId);
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelChannelSplitterProcessingCore::createParameterLayout()
{
    return SplitterP::createCoreLayout();
}

SorvelChannelSplitterProcessingCore::SorvelChannelSplitterProcessingCore (int32_t id)
    : SorvelProcessingCore (id, createParameterLayout())
{
    silenceBuffer.clear();
}

int SorvelChannelSplitterProcessingCore::setChannelCount (float value)
{
    channelCount = SplitterP::clampCount (value);
    SorvelProcessingCore::setParameterValue (channelsId, (float) channelCount);
    return channelCount;
}

void SorvelChannelSplitterProcessingCore::prepareOutputBuffers (int outputs, int blockSize)
{
    if (outputs <= 0 || blockSize <= 0)
        return;

    if (preparedBlockSize < blockSize)
    {
        for (auto& buffer : outputBuffers)
        {
            if (buffer.getNumChannels() != 1 || buffer.getNumSamples() != blockSize)
                buffer.setSize (1, blockSize);

            if (! buffer.hasBeenCleared())
                buffer.clear();
        }

        preparedBlockSize = blockSize;
    }

    preparedOutputCount = juce::jmin (outputs, maxOutputs);
}

bool SorvelChannelSplitterProcessingCore::prepareProcessing (double sampleRate, int blockSize)
{
    const ScopedStructuralChange change (*this);
    setChannelCount (SorvelProcessingCore::getParameterValue (channelsId));
    prepareOutputBuffers (channelCount, blockSize);
    storePrepareSettings (sampleRate, blockSize);
    return true;
}

bool SorvelChannelSplitterProcessingCore::captureOutputs (const AudioView& block)
{
    const int c = juce::jmin (channelCount, (int) block.getNumChannels());
    const int frames = (int) block.getNumFrames();

    if (preparedOutputCount < c || preparedBlockSize < frames)
        return false;

    for (int j = 0; j < c; ++j)
    {
        auto& buffer = outputBuffers[(size_t) j];

        if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < frames)
            return false;

        buffer.copyFrom (0, 0, block.getChannel ((uint32_t) j), frames);

        if (buffer.getNumSamples() > frames)
            buffer.clear (0, frames, buffer.getNumSamples() - frames);
    }

    for (int j = c; j < preparedOutputCount; ++j)
        if (! outputBuffers[(size_t) j].hasBeenCleared())
            outputBuffers[(size_t) j].clear();

    return true;
}

void SorvelChannelSplitterProcessingCore::processBuffer (const AudioView& block)
{
    if (! isPrepared() || block.getNumFrames() == 0)
    {
        block.clear();
        captured = false;
        return;
    }

    updateParametersFromAdapter();
    captured = captureOutputs (block);

    if (! captured.load())
        return;

    if (auto* node = delegateNode.get())
    {
        for (int i = 0; i < preparedOutputCount; ++i)
        {
            const auto& buffer = outputBuffers[(size_t) i];
            const int count = juce::jmin (buffer.getNumSamples(), (int) block.getNumFrames());

            if (count <= 0)
                continue;

            float peak = 0.0f;

            if (! buffer.hasBeenCleared())
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (0), count);
                peak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));
            }

            node->updateChannelPeak (i, peak);
        }

        node->decayChannelPeaks (preparedOutputCount);
    }
}

void SorvelChannelSplitterProcessingCore::setNumChannels (int count)
{
    if (count < 1 || count > maxOutputs)
        return;

    const ScopedStructuralChange change (*this);
    const int old = channelCount;
    setChannelCount ((float) count);

    if (auto* node = delegateNode.get())
        node->updateChannelConfiguration (count, node->getNumOutputPins());

    if (channelCount != old)
    {
        prepareOutputBuffers (channelCount, getBlockSize());
        captured = false;
    }
}

void SorvelChannelSplitterProcessingCore::setParameterValue (const juce::String& id, float value)
{
    if (id != channelsId)
    {
        SorvelProcessingCore::setParameterValue (id, value);
        return;
    }

    const ScopedStructuralChange change (*this);
    const int old = channelCount;

    if (setChannelCount (value) != old)
    {
        prepareOutputBuffers (channelCount, getBlockSize());
        captured = false;
    }
}

float SorvelChannelSplitterProcessingCore::getParameterValue (const juce::String& id) const
{
    return id == channelsId ? SorvelProcessingCore::getParameterValue (id) : 0.0f;
}

bool SorvelChannelSplitterProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! SorvelProcessingCore::loadState (state))
        return false;

    setChannelCount (SorvelProcessingCore::getParameterValue (channelsId));
    captured = false;
    return true;
}

void SorvelChannelSplitterProcessingCore::setDelegateNode (std::shared_ptr<SorvelAudioNode> node)
{
    auto splitter = std::dynamic_pointer_cast<SorvelChannelSplitterNode> (node);

    if (splitter == nullptr)
        return;

    const ScopedStructuralChange change (*this);
    delegateNode.attach (splitter);

    if (splitter->getNumInputChannelsSeen() > 0)
        setChannelCount ((float) splitter->getNumInputChannelsSeen());
}

void SorvelChannelSplitterProcessingCore::releaseDelegateNode()
{
    const ScopedStructuralChange change (*this);
    delegateNode.release();
}

const juce::AudioBuffer<float>& SorvelChannelSplitterProcessingCore::getOutputBuffer (int pin) const noexcept
{
    return pin >= 0 && pin < preparedOutputCount ? outputBuffers[(size_t) pin] : silenceBuffer;
}

} // namespace SorvelNodes
