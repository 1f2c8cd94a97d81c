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

            // The expected gains, worked out by hand rather than by the code
            // under test.
            //
            // Downmix of 5.1 (L R C LFE Ls Rs) to stereo: L and R at
            // 1 / (1 + 2 * 0.7071068) = 0.4142136, C, Ls and Rs at
            // 0.7071068 / (1 + 2 * 0.7071068) = 0.2928932, LFE dropped.
            //
            // Gain: -6 dB is 10^(-6 / 20) = 0.5011872.
            //
            // Panner, stereo, constant-power law: left = cos (x * 90 deg),
            // right = sin (x * 90 deg), after the stereo input is folded to
            // mono as (L + R) / 2.
            //   x = 0.3:  27 deg = 45 - 18;  cos 18 = sqrt (10 + 2 sqrt 5) / 4 = 0.9510565,
            //             sin 18 = (sqrt 5 - 1) / 4 = 0.3090170, so
            //             cos 27 = 0.7071068 * (0.9510565 + 0.3090170) = 0.8910065,
            //             sin 27 = 0.7071068 * (0.9510565 - 0.3090170) = 0.4539905.
            //   x = 0.75: 67.5 deg;  cos = sqrt (2 - sqrt 2) / 2 = 0.3826834,
            //             sin = sqrt (2 + sqrt 2) / 2 = 0.9238795.
            constexpr float front = 0.4142136f, shared = 0.2928932f, minusSixDb = 0.5011872f;

            struct Position { float x, left, right; };
            const Position positions[] = { { 0.3f, 0.8910065f, 0.4539905f }, { 0.75f, 0.3826834f, 0.9238795f } };

            for (auto& position : positions)
            {
                const auto label = "x " + juce::String (position.x);

                // The chain: source -> converter (5.1 to stereo) -> gain (-6 dB) -> panner (stereo, object mode).
                FileBufferSourceNode source (input);
                SorvelNodes::SorvelChannelConverterNode converter (2, 6, 2);
                SorvelNodes::SorvelGainNode gain (3, -6.0f);
                auto panner = std::make_unique<SorvelNodes::SorvelPannerNode> (4);
                panner->setPanPosition (position.x, 0.5f, false);

                converter.setInputNodes ({ &source }, 1);
                gain.setInputNodes ({ &converter }, 1);
                panner->setInputNodes ({ &gain }, 1);

                auto* pannerNode = panner.get();
                auto graph = audioengine::graph::node_player_utils::prepareToPlay (std::move (panner), nullptr, rate, block);
                expect (graph != nullptr && graph->orderedNodes.size() == 4, "all four nodes are in the graph");

                for (auto* n : std::initializer_list<SorvelNodes::SorvelAudioNode*> { &converter, &gain, pannerNode })
                    n->flushPendingParameterChangesForRender();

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
                        auto in = [&] (int channel) { return input.getSample (channel, start + i); };
                        const float left = front * in (0) + shared * (in (2) + in (4));
                        const float right = front * in (1) + shared * (in (2) + in (5));
                        const float mono = 0.5f * (left + right) * minusSixDb;
                        const float expected[2] = { position.left * mono, position.right * mono };

                        for (int c = 0; c < 2; ++c)
                        {
                            const float actual = out.getView().getChannel ((uint32_t) c)[i];
                            worst = juce::jmax (worst, std::abs (actual - expected[c]));
                            loudest = juce::jmax (loudest, std::abs (actual));
                        }
                    }
                }

                expectLessThan (worst, 1.0e-6f, label + ": largest deviation from the expected mix");
                expect (loudest > 0.05f, label + ": the mix is not silent");
            }
        }
    }
};

static ChannelConverterNodeRoutingTest channelConverterNodeRoutingTest;

} // namespace sorvel::tests
