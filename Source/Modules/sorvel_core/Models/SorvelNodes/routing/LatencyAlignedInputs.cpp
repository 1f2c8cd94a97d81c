#include "LatencyAlignedInputs.h"

namespace SorvelNodes
{

void LatencyAlignedInputs::prepare (const std::vector<Node*>& inputs, int blockSize)
{
    maxLatency = 0;
    for (auto* in : inputs)
        if (in != nullptr)
            maxLatency = juce::jmax (maxLatency, in->getNodeProperties().latencyNumSamples);

    lines.clear();
    lines.resize (inputs.size());
    const int frames = juce::jmax (1, blockSize);

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        auto& line = lines[i];
        line.input = inputs[i];
        const auto props = line.input != nullptr ? line.input->getNodeProperties() : audioengine::graph::NodeProperties {};
        const int channels = juce::jmax (props.numberOfChannels, 1);
        line.delay = line.input != nullptr ? maxLatency - props.latencyNumSamples : 0;

        if (line.delay > 0)
        {
            line.ring.setSize (channels, line.delay + frames + 1);
            line.ring.clear();
            line.writePos = line.delay;   // pre-filled with `delay` frames of silence
            line.readPos = 0;
            line.aligned.setSize (channels, frames);
            line.aligned.clear();
        }
    }
}

void LatencyAlignedInputs::alignBlock (int numFrames) noexcept
{
    for (auto& line : lines)
    {
        line.alignedFrames = 0;
        if (line.delay <= 0 || line.input == nullptr || ! line.input->hasProcessed())
            continue;

        auto src = line.input->getProcessedOutput().audio;
        const int e = juce::jmin ((int) src.getNumFrames(), numFrames, line.aligned.getNumSamples());
        if (e <= 0)
            continue;

        const int size = line.ring.getNumSamples();
        for (int c = 0; c < line.ring.getNumChannels(); ++c)
        {
            const float* in = c < (int) src.getNumChannels() ? src.getChannel ((uint32_t) c) : nullptr;
            float* ring = line.ring.getWritePointer (c);
            float* out = line.aligned.getWritePointer (c);
            int w = line.writePos, r = line.readPos;
            for (int k = 0; k < e; ++k)
            {
                ring[w] = in != nullptr ? in[k] : 0.0f;
                w = (w + 1) % size;
                out[k] = ring[r];
                r = (r + 1) % size;
            }
        }
        line.writePos = (line.writePos + e) % size;
        line.readPos = (line.readPos + e) % size;
        line.alignedFrames = e;
    }
}

LatencyAlignedInputs::View LatencyAlignedInputs::read (int i, int numFrames) const noexcept
{
    if (i < 0 || i >= (int) lines.size() || lines[(size_t) i].input == nullptr)
        return {};

    auto& line = lines[(size_t) i];
    if (line.delay > 0)
    {
        const int f = juce::jmin (numFrames, line.alignedFrames);
        return audioengine::buffer::toView (const_cast<juce::AudioBuffer<float>&> (line.aligned)).getStart ((uint32_t) juce::jmax (0, f));
    }

    auto view = line.input->getProcessedOutput().audio;
    return view.getStart ((uint32_t) juce::jmin ((int) view.getNumFrames(), numFrames));
}

int LatencyAlignedInputs::getDelay (int i) const noexcept
{
    return i >= 0 && i < (int) lines.size() ? lines[(size_t) i].delay : 0;
}

} // namespace SorvelNodes
