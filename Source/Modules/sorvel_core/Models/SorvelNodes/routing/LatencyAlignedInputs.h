#pragma once

#include <audio_engine/audio_engine.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace SorvelNodes
{

/**
    Brings the inputs of a mixing point into line: an input with less latency
    than the slowest one is delayed by the difference before it is added.
    Used by the summing and channel-mixer adapters of the render graph.

    Threads: prepare on the graph-preparing thread (allocates); alignBlock and
    read on the audio thread (no allocation, no lock).
*/
class LatencyAlignedInputs
{
public:
    using Node = audioengine::graph::Node;
    using View = audioengine::buffer::ChannelArrayView<float>;

    /** Sizes one delay line per input that lags the slowest one. Null inputs count as 0 channels, latency 0. */
    void prepare (const std::vector<Node*>& inputs, int blockSize);

    /** Pushes this block of every delayed input through its delay line. */
    void alignBlock (int numFrames) noexcept;

    /** Input i's audio for this block, at most numFrames frames (empty for a null input). */
    View read (int i, int numFrames) const noexcept;

    /** The largest latency among the inputs. */
    int getMaxLatency() const noexcept { return maxLatency; }

    /** Delay applied to input i (0 when it is not delayed). */
    int getDelay (int i) const noexcept;

private:
    struct Line
    {
        Node* input = nullptr;
        int delay = 0;
        juce::AudioBuffer<float> ring;      // delay + block + 1 frames
        int writePos = 0, readPos = 0;
        juce::AudioBuffer<float> aligned;  // this block's delayed audio
        int alignedFrames = 0;
    };

    std::vector<Line> lines;
    int maxLatency = 0;
};

} // namespace SorvelNodes
