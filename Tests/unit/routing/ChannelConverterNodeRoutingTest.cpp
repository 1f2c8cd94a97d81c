#include "TestHelpers/AudioTestHelpers.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerNode.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace sorvel::tests
{
namespace
{
/** Plays a decoded file into the graph, following the reference position. */
class FileBufferSourceNode : public audioengine::graph::Node
{
public:
    explicit FileBufferSourceNode (const juce::AudioBuffer<float>& b) : buffer (b) {}

    audioengine::graph::NodeProperties getNodeProperties() override { return { true, false, buffer.getNumChannels(), 0, 1 }; }

    void process (ProcessContext& context) override
    {
        const auto start = (int) context.referenceSampleRange.getStart();

        for (uint32_t c = 0; c < context.buffers.audio.getNumChannels(); ++c)
            for (uint32_t i = 0; i < context.numSamples; ++i)
            {
                const int index = start + (int) i;
                context.buffers.audio.getChannel (c)[i] = index < buffer.getNumSamples() ? buffer.getSample ((int) c, index) : 0.0f;
            }
    }

private:
    const juce::AudioBuffer<float>& buffer;
};
} // namespace

class ChannelConverterNodeRoutingTest : public SorvelUnitTest
{
public:
    ChannelConverterNodeRoutingTest() : SorvelUnitTest ("Channel Converter Node Graph Routing", "Graph Routing Integration") {}

    void runTest() override
    {
        beginTest ("A 5.1 file through converter, gain and panner gives the expected stereo mix");
        {
            constexpr double rate = 48000.0;
            constexpr int block = 512;

            const auto file = AudioTestHelpers::createTestWavFile (6, 1.0, rate, 220.0f);
            expect (file.existsAsFile() && file.getSize() > 0, "the 5.1 test file was written");

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
            expect (reader != nullptr && reader->numChannels == 6);

            if (reader == nullptr)
                return;

            juce::AudioBuffer<float> input (6, (int) reader->lengthInSamples);
            reader->read (&input, 0, input.getNumSamples(), 0, true, true);
            reader.reset();
            file.deleteFile();

            // The chain: source -> converter (5.1 to stereo) -> gain (-6 dB) -> panner (stereo, object mode, x 0.3).
            FileBufferSourceNode source (input);
            SorvelNodes::SorvelChannelConverterNode converter (2, 6, 2);
            SorvelNodes::SorvelGainNode gain (3, -6.0f);
            auto panner = std::make_unique<SorvelNodes::SorvelPannerNode> (4);
            panner->setPanPosition (0.3f, 0.5f, false);

            converter.setInputNodes ({ &source }, 1);
            gain.setInputNodes ({ &converter }, 1);
            panner->setInputNodes ({ &gain }, 1);

            auto* pannerNode = panner.get();
            auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (panner), nullptr, rate, block);
            expect (graph != nullptr && graph->orderedNodes.size() == 4, "all four nodes are in the graph");

            for (auto* n : std::initializer_list<SorvelNodes::SorvelAudioNode*> { &converter, &gain, pannerNode })
                n->flushPendingParameterChangesForRender();

            const auto matrix = SorvelDSP::SparseMatrix::createConversion (6, 2, 0);
            const float g = std::pow (10.0f, -6.0f / 20.0f);
            SorvelNodes::SorvelPannerNode::Gains pan;
            pannerNode->calculateSpeakerGains (0.3f, 0.5f, 0.0f, SorvelNodes::SorvelPannerNode::Stereo, 0,
                                               SorvelNodes::SorvelPannerNode::EqualPower, 2, pan, 0.0f, 0.5f);

            audioengine::buffer::ChannelArrayBuffer<float> out (2, block);
            audioengine::MidiMessageArray midi;
            float worst = 0.0f, loudest = 0.0f;

            for (int start = 0; start + block <= input.getNumSamples(); start += block)
            {
                out.getView().clear();
                audioengine::graph::Node::ProcessContext context { (uint32_t) block, { start, start + block }, { out.getView(), midi } };
                audioengine::graph::node_player_utils::processGraph (*graph, context);

                for (int i = 0; i < block; ++i)
                {
                    float stereo[2] = { 0.0f, 0.0f };
                    for (auto& cell : matrix.getCells())
                        stereo[cell.out] += cell.gain * input.getSample (cell.in, start + i);

                    const float mono = 0.5f * (stereo[0] * g + stereo[1] * g);

                    for (int c = 0; c < 2; ++c)
                    {
                        const float actual = out.getView().getChannel ((uint32_t) c)[i];
                        worst = juce::jmax (worst, std::abs (actual - pan[(size_t) c] * mono));
                        loudest = juce::jmax (loudest, std::abs (actual));
                    }
                }
            }

            expectLessThan (worst, 1.0e-6f, "largest deviation from the expected mix");
            expect (loudest > 0.05f, "the mix is not silent");
        }
    }
};

static ChannelConverterNodeRoutingTest channelConverterNodeRoutingTest;

} // namespace sorvel::tests
