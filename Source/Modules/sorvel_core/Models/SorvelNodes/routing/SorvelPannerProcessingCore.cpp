#include "SorvelPannerProcessingCore.h"

namespace SorvelNodes
{

SorvelPannerProcessingCore::SorvelPannerProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelPannerNode> (id, SorvelPannerParameters::createLayout())
{
}

bool SorvelPannerProcessingCore::prepareProcessing (double sampleRate, int blockSize, int numChannels)
{
    if (numChannels > 0)
        setNumChannels (numChannels);

    return prepareProcessing (sampleRate, blockSize);
}

int SorvelPannerProcessingCore::getNumOutputChannels() const
{
    if (auto* node = getDelegateNode())
        return node->getNumOutputChannels();

    return SorvelPannerNode::layoutChannelCount ((int) SorvelProcessingCore::getParameterValue (SorvelPannerParameters::outputLayoutId));
}

void SorvelPannerProcessingCore::setParameterValue (const juce::String& id, float value)
{
    // The shared layout's range limits the value as it is stored; the node
    // then gets the stored value, so the two never disagree.
    SorvelProcessingCore::setParameterValue (id, value);

    if (auto* node = getDelegateNode())
        if (auto* p = node->getParameterState().getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (SorvelProcessingCore::getParameterValue (id)));
}

bool SorvelPannerProcessingCore::loadState (const juce::ValueTree& state)
{
    if (state.hasType ("2DPannerCore"))
    {
        juce::ValueTree converted ("PannerCore");
        converted.copyPropertiesAndChildrenFrom (state, nullptr);
        return SorvelDelegatingProcessingCore<SorvelPannerNode>::loadState (converted);
    }

    return SorvelDelegatingProcessingCore<SorvelPannerNode>::loadState (state);
}

void SorvelPannerProcessingCore::processWithNode (const AudioView& block, int channelCount, SorvelPannerNode& node)
{
    const int channels = (int) block.getNumChannels();
    const int frames = (int) block.getNumFrames();

    if (channels == 0 || frames == 0)
        return;

    const int width = juce::jmin (channels, (int) SorvelPannerNode::maxChannels);

    // Only grows; sized at preparation for the usual case.
    if (scratch.getNumChannels() < width || scratch.getNumSamples() < frames)
        scratch.setSize (juce::jmax (width, scratch.getNumChannels()), juce::jmax (frames, scratch.getNumSamples()));

    const int count = juce::jmin (channelCount, channels);

    for (int c = 0; c < count; ++c)
        scratch.copyFrom (c, 0, block.getChannel ((uint32_t) c), frames);

    for (int c = count; c < width; ++c)
        scratch.clear (c, 0, frames);

    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), width, frames);
    node.setActiveInputChannelCount (count);
    node.processAudioBuffer (view);

    for (int c = 0; c < width; ++c)
        std::copy_n (scratch.getReadPointer (c), frames, block.getChannel ((uint32_t) c));

    for (int c = width; c < channels; ++c)
        std::fill_n (block.getChannel ((uint32_t) c), frames, 0.0f);
}

} // namespace SorvelNodes
