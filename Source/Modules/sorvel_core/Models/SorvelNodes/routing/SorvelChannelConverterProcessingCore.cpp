#include "SorvelChannelConverterProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using ConverterP = SorvelChannelConverterParameters;
const juce::String inputId (ConverterP::inputId), outputId (ConverterP::outputId);
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvelChannelConverterProcessingCore::createParameterLayout()
{
    return ConverterP::createCoreLayout();
}

SorvelChannelConverterProcessingCore::SorvelChannelConverterProcessingCore (int32_t id)
    : SorvelProcessingCore (id, createParameterLayout())
{
    matrixConverter.setMatrix (SorvelDSP::SparseMatrix::createConversion (ConverterP::defaultChannels, ConverterP::defaultChannels, 0));
}

int SorvelChannelConverterProcessingCore::getNumInputChannels() const
{
    return hasParameterState() ? (int) SorvelProcessingCore::getParameterValue (inputId) : 0;
}

int SorvelChannelConverterProcessingCore::getNumOutputChannels() const
{
    return hasParameterState() ? (int) SorvelProcessingCore::getParameterValue (outputId) : 0;
}

bool SorvelChannelConverterProcessingCore::prepareProcessing (double sampleRate, int blockSize)
{
    const ScopedStructuralChange change (*this);

    // Sized for the channel cap, so a change of the channel counts while
    // running never resizes anything on the audio thread.
    const int frames = juce::jmax (1, blockSize);

    if (inputWorkBuffer.getNumChannels() != ConverterP::maxChannels || inputWorkBuffer.getNumSamples() != frames)
        inputWorkBuffer.setSize (ConverterP::maxChannels, frames);

    if (outputWorkBuffer.getNumChannels() != ConverterP::maxChannels || outputWorkBuffer.getNumSamples() != frames)
        outputWorkBuffer.setSize (ConverterP::maxChannels, frames);

    preparedInputChannels = getNumInputChannels();
    preparedOutputChannels = getNumOutputChannels();
    preparedBlockSize = frames;
    storePrepareSettings (sampleRate, frames);
    return true;
}

void SorvelChannelConverterProcessingCore::resyncChannelSettings() noexcept
{
    // The work buffers hold every channel up to the cap, so only the counts
    // change. A count beyond the buffers (never after a preparation) is
    // counted and limited rather than grown here.
    const int in = getNumInputChannels(), out = getNumOutputChannels();

    if (in > inputWorkBuffer.getNumChannels() || out > outputWorkBuffer.getNumChannels())
        bufferGrowthCount.fetch_add (1);

    preparedInputChannels = juce::jmin (in, inputWorkBuffer.getNumChannels());
    preparedOutputChannels = juce::jmin (out, outputWorkBuffer.getNumChannels());
}

void SorvelChannelConverterProcessingCore::convert (const AudioView& input, const AudioView& output, int n, int m, int f)
{
    // Chunks of the prepared size: a longer block is converted whole.
    for (int start = 0; start < f; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, f - start);

        for (int c = 0; c < n; ++c)
            inputWorkBuffer.copyFrom (c, 0, input.getChannel ((uint32_t) c) + start, length);

        matrixConverter.process (inputWorkBuffer, outputWorkBuffer, length);

        for (int c = 0; c < m; ++c)
            std::copy_n (outputWorkBuffer.getReadPointer (c), length, output.getChannel ((uint32_t) c) + start);
    }
}

void SorvelChannelConverterProcessingCore::processBypassed (const AudioView& input, const AudioView& output)
{
    if (! isPrepared() || input.getNumFrames() == 0)
    {
        output.clear();
        return;
    }

    updateParametersFromAdapter();
    resyncChannelSettings();

    if (isBypassed())
    {
        SorvelProcessingCore::processBypassed (input, output.getStart (input.getNumFrames()));
        return;
    }

    const int n = juce::jmin (preparedInputChannels, (int) input.getNumChannels());
    const int m = juce::jmin (preparedOutputChannels, (int) output.getNumChannels());
    const int f = juce::jmin ((int) input.getNumFrames(), (int) output.getNumFrames());

    if (n == 0 || m == 0 || f == 0)
        return;

    convert (input, output, n, m, f);
}

void SorvelChannelConverterProcessingCore::processBuffer (const AudioView& block)
{
    if (! isPrepared() || block.getNumFrames() == 0)
    {
        block.clear();
        return;
    }

    updateParametersFromAdapter();
    resyncChannelSettings();

    if (isBypassed())
        return;

    const int n = juce::jmin (preparedInputChannels, (int) block.getNumChannels(), getNumInputChannels());
    const int m = juce::jmin (preparedOutputChannels, getNumOutputChannels());
    const int f = (int) block.getNumFrames();

    if (n == 0 || m == 0 || f == 0)
        return;

    const int written = juce::jmin (m, (int) block.getNumChannels());
    convert (block, block, n, written, f);

    for (auto c = (uint32_t) written; c < block.getNumChannels(); ++c)
        std::fill_n (block.getChannel (c), f, 0.0f);
}

float SorvelChannelConverterProcessingCore::getParameterValue (const juce::String& id) const
{
    if (id == inputId)  return (float) getNumInputChannels();
    if (id == outputId) return (float) getNumOutputChannels();
    return 0.0f;
}

bool SorvelChannelConverterProcessingCore::isBypassed() const
{
    if (SorvelProcessingCore::isBypassed())
        return true;

    return delegateNode.isNodeBypassed();
}

void SorvelChannelConverterProcessingCore::setDelegateNode (std::shared_ptr<SorvelAudioNode> node)
{
    auto converterNode = std::dynamic_pointer_cast<SorvelChannelConverterNode> (node);

    if (converterNode == nullptr)
        return;

    {
        const ScopedStructuralChange change (*this);
        delegateNode.attach (converterNode);
        setParameterValue (inputId, (float) converterNode->getInputChannelsForCore());
        setParameterValue (outputId, (float) converterNode->getOutputChannelsForCore());
        matrixConverter.setMatrix (converterNode->getMixMatrix());
    }

    if (isPrepared() && (getNumInputChannels() != preparedInputChannels || getNumOutputChannels() != preparedOutputChannels))
        prepareProcessing (getSampleRate(), getBlockSize());
}

void SorvelChannelConverterProcessingCore::releaseDelegateNode()
{
    const ScopedStructuralChange change (*this);
    delegateNode.release();
}

void SorvelChannelConverterProcessingCore::saveAdditionalState (juce::ValueTree& state) const
{
    const auto matrix = matrixConverter.getMatrix();

    if (! matrix.isEmpty())
        state.appendChild (matrix.toValueTree(), nullptr);
}

void SorvelChannelConverterProcessingCore::loadAdditionalState (const juce::ValueTree& state)
{
    const int n = getNumInputChannels(), m = getNumOutputChannels();
    const auto defaultMatrix = SorvelDSP::SparseMatrix::createConversion (n, m, 0);
    const auto tree = state.getChildWithName ("MatrixData");

    if (tree.isValid())
    {
        SorvelDSP::SparseMatrix stored;
        stored.fromValueTree (tree);

        bool fits = true;
        for (auto& c : stored.getCells())
            fits = fits && c.in < n && c.out < m;

        matrixConverter.setMatrix (fits && ! stored.isEquivalentTo (defaultMatrix) ? stored : defaultMatrix);
        return;
    }

    matrixConverter.setMatrix (defaultMatrix);
}

} // namespace SorvelNodes
