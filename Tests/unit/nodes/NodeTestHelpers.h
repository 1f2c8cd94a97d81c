#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <audio_engine/audio_engine.h>

#include <cmath>

namespace sorvel::tests
{

/** A plain SorvelNode. */
class TestableNode : public SorvelNodes::SorvelNode
{
public:
    TestableNode (int32_t id, NodeType type = NodeType::Audio, const juce::String& name = "TestNode")
        : SorvelNode (id, type, name) {}
};

/** Counts every callback and remembers the node and the order of calls. */
class TestListener : public SorvelNodes::SorvelNode::Listener
{
public:
    int positionChangedCount = 0, sizeChangedCount = 0, selectionChangedCount = 0,
        displayNameChangedCount = 0, customDataChangedCount = 0, zOrderChangedCount = 0;
    SorvelNodes::SorvelNode* lastNode = nullptr;
    juce::StringArray calls;

    void nodePositionChanged (SorvelNodes::SorvelNode* n) override    { ++positionChangedCount; record (n, "position"); }
    void nodeSizeChanged (SorvelNodes::SorvelNode* n) override        { ++sizeChangedCount; record (n, "size"); }
    void nodeSelectionChanged (SorvelNodes::SorvelNode* n) override   { ++selectionChangedCount; record (n, "selection"); }
    void nodeDisplayNameChanged (SorvelNodes::SorvelNode* n) override { ++displayNameChangedCount; record (n, "displayName"); }
    void nodeCustomDataChanged (SorvelNodes::SorvelNode* n) override  { ++customDataChangedCount; record (n, "customData"); }
    void nodeZOrderChanged (SorvelNodes::SorvelNode* n) override      { ++zOrderChangedCount; record (n, "zOrder"); }

    int total() const
    {
        return positionChangedCount + sizeChangedCount + selectionChangedCount
             + displayNameChangedCount + customDataChangedCount + zOrderChangedCount;
    }

private:
    void record (SorvelNodes::SorvelNode* n, const char* what) { lastNode = n; calls.add (what); }
};

/** Attaches a listener for one scope. */
struct ScopedNodeListener
{
    ScopedNodeListener (SorvelNodes::SorvelNode& n, SorvelNodes::SorvelNode::Listener& l) : node (n), listener (l) { node.addListener (&listener); }
    ~ScopedNodeListener() { node.removeListener (&listener); }

    SorvelNodes::SorvelNode& node;
    SorvelNodes::SorvelNode::Listener& listener;
};

/** An audio node with one parameter of every kind, and an optional mix.
    Its wet processing multiplies the block by wetGain. */
class TestAudioNode : public SorvelNodes::SorvelAudioNode
{
public:
    using Adapter = SorvelNodes::SorvelParameterAdapter;

    static ParameterLayout createLayout()
    {
        ParameterLayout layout;
        layout.add (Adapter::createFloatParameter ("gainDb", "Gain", -60.0f, 12.0f, 0.0f, "dB"));
        layout.add (Adapter::createChoiceParameter ("mode", "Mode", { "Soft", "Medium", "Hard", "Extreme" }, 0));
        layout.add (Adapter::createChoiceParameter ("shape", "Shape", { "A", "B", "C", "D", "E" }, 0));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "enabled", 1 }, "Enabled", true));
        layout.add (Adapter::createIntParameter ("steps", "Steps", 1, 8, 2));
        return layout;
    }

    TestAudioNode (int32_t id, bool withMix = false, const juce::String& type = "TestAudio")
        : SorvelAudioNode (id, type, createLayout(), withMix) {}

    void process (ProcessContext& context) override
    {
        if (! copyInputOrClear (context.buffers.audio))
            return;

        processWithBypassAndMix (context.buffers.audio, [this] (const AudioView& block)
        {
            ++wetBlocks;
            audioengine::buffer::applyGain (block, wetGain);
        });
    }

    double getTailLengthSeconds() const override { return tailSeconds; }

    float wetGain = -1.0f;
    double tailSeconds = 0.0;
    int wetBlocks = 0;
};

/** A stereo sine source whose phase follows the reference sample position. */
class SineSourceNode : public audioengine::graph::Node
{
public:
    SineSourceNode (int channels, double frequencyHz, double rate)
        : numChannels (channels), frequency (frequencyHz), sampleRate (rate) {}

    static float valueAt (double frequency, double sampleRate, int64_t sample, int channel)
    {
        return (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) sample / sampleRate)
             * (channel == 0 ? 0.8f : 0.4f);
    }

    audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, numChannels, 0, 7 }; }

    void process (ProcessContext& context) override
    {
        const auto start = context.referenceSampleRange.getStart();

        for (uint32_t c = 0; c < context.buffers.audio.getNumChannels(); ++c)
            for (uint32_t i = 0; i < context.numSamples; ++i)
                context.buffers.audio.getChannel (c)[i] = valueAt (frequency, sampleRate, start + (int64_t) i, (int) c);
    }

private:
    const int numChannels;
    const double frequency, sampleRate;
};

/** A sine source feeding one audio node that is the root of a prepared
    engine graph; runBlock plays one block and returns the root's output. */
template <typename AudioNodeType>
struct SingleNodeGraph
{
    SingleNodeGraph (std::unique_ptr<AudioNodeType> nodeToRun, int channels, double rate, int block, double frequency = 1000.0)
        : source (std::make_unique<SineSourceNode> (channels, frequency, rate)),
          node (nodeToRun.get()),
          blockSize (block),
          output ((uint32_t) channels, (uint32_t) block)
    {
        node->setInputNodes ({ source.get() }, 1);
        graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (nodeToRun), nullptr, rate, block);
    }

    const audioengine::buffer::ChannelArrayView<float>& runBlock()
    {
        output.getView().clear();
        midi.clear();
        const juce::Range<int64_t> range (position, position + blockSize);
        audioengine::graph::Node::ProcessContext context { (uint32_t) blockSize, range, { output.getView(), midi } };
        audioengine::graph::node_player_utils::processGraph (*graph, context);
        position += blockSize;
        view = output.getView();
        return view;
    }

    /** The source's sample at a position of the block just run. */
    float inputAt (int channel, int frameInLastBlock, double rate, double frequency = 1000.0) const
    {
        return SineSourceNode::valueAt (frequency, rate, position - blockSize + frameInLastBlock, channel);
    }

    std::unique_ptr<SineSourceNode> source;
    AudioNodeType* node;
    std::unique_ptr<audioengine::graph::NodeGraph> graph;
    int blockSize;
    int64_t position = 0;
    audioengine::buffer::ChannelArrayBuffer<float> output;
    audioengine::buffer::ChannelArrayView<float> view;
    audioengine::MidiMessageArray midi;
};

} // namespace sorvel::tests
