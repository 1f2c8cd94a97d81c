// What the convolution reverb does to samples: the IR reshaping table
// (pitch, envelope, pre-delay, reverse, cancel), identity and level through
// a unit impulse, an echo at its exact delay, rate conversion of the IR, and
// the cut filters' corners.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/convolution/ConvolutionTestSupport.h"

namespace sorvel::tests
{
using SorvelNodes::IRModification;
using SorvelNodes::IRModificationParams;
using SorvelNodes::SorvelConvolutionReverbNode;
namespace cs = convolution_support;

class ConvolutionReverbDSPAccuracyTests : public SorvelUnitTest
{
public:
    ConvolutionReverbDSPAccuracyTests() : SorvelUnitTest ("ConvolutionReverb DSP Accuracy", "Integration/Nodes") {}

    void runTest() override
    {
        reshaping();
        signal();
    }

private:
    void reshaping()
    {
        const auto noise = cs::makeDecayingNoise (48000, 2, 7);

        beginTest ("Defaults copy the IR sample for sample; hold 0 and decay 0 silence it");
        {
            const auto copy = IRModification::apply (noise, 48000.0, {}, nullptr);
            expectEquals (copy.getNumSamples(), 48000);
            bool same = copy.getNumChannels() == 2;
            for (int c = 0; c < 2 && same; ++c)
                same = std::memcmp (copy.getReadPointer (c), noise.getReadPointer (c), sizeof (float) * 48000) == 0;
            expect (same, "a default reshaping is a copy");

            IRModificationParams p;
            p.hold = 0.0f;
            p.decay = 0.0f;
            const auto silent = IRModification::apply (noise, 48000.0, p, nullptr);
            expectEquals (silent.getNumSamples(), 48000);
            expectEquals (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);

            p.hold = 0.5f;
            const auto half = IRModification::apply (noise, 48000.0, p, nullptr);
            expectEquals (half.getSample (0, 1000), noise.getSample (0, 1000), "the first half passes");
            expectEquals (half.getMagnitude (24000, 24000), 0.0f, "the second half is silent");
        }

        beginTest ("Attack 10 ms at 48 kHz: sample 0 is 0, sample 240 halved, unchanged from 480");
        {
            const juce::AudioBuffer<float> ones = [] { juce::AudioBuffer<float> b (1, 48000); for (int i = 0; i < 48000; ++i) b.setSample (0, i, 1.0f); return b; }();
            IRModificationParams p;
            p.attack = 10.0f;
            const auto shaped = IRModification::apply (ones, 48000.0, p, nullptr);
            expectEquals (shaped.getSample (0, 0), 0.0f);
            expectWithinAbsoluteError (shaped.getSample (0, 240), 0.5f, 1.0e-6f);
            expectWithinAbsoluteError (shaped.getSample (0, 480), 1.0f, 1.0e-6f);
            expectEquals (shaped.getSample (0, 481), 1.0f);
            expectEquals (shaped.getSample (0, 47999), 1.0f, "hold 1 keeps the rest");

            IRModificationParams r;
            r.release = 5000.0f;   // longer than the IR: starts no earlier than the decay end
            const auto released = IRModification::apply (ones, 48000.0, r, nullptr);
            expectEquals (released.getSample (0, 47990), 1.0f);
        }

        beginTest ("Pitch +12 / -12 / 0.005 semitones: 24000 / 96000 samples / unchanged");
        {
            struct Row { float semitones; int length; };
            for (auto row : { Row { 12.0f, 24000 }, Row { -12.0f, 96000 }, Row { 0.005f, 48000 } })
            {
                IRModificationParams p;
                p.pitchShift = row.semitones;
                const auto shifted = IRModification::apply (noise, 48000.0, p, nullptr);
                expectEquals (shifted.getNumSamples(), row.length, juce::String (row.semitones));
                expectEquals (shifted.getNumChannels(), 2);
            }

            // An impulse keeps its place: the resampler's own delay is fed first.
            IRModificationParams down;
            down.pitchShift = -12.0f;
            const auto moved = IRModification::apply (cs::makeImpulse (1, 4800, 1000), 48000.0, down, nullptr);
            expectWithinAbsoluteError (cs::peakIndex (moved, 0), 2000, 2);
        }

        beginTest ("Pre-delay 50 ms puts 2400 zeros first; with reverse they are at the end");
        {
            const auto ones = cs::makeImpulse (1, 100, 0, 1.0f);
            IRModificationParams p;
            p.preDelay = 50.0f;
            const auto delayed = IRModification::apply (ones, 48000.0, p, nullptr);
            expectEquals (delayed.getNumSamples(), 2500);
            expectEquals (delayed.getMagnitude (0, 0, 2400), 0.0f);
            expectEquals (delayed.getSample (0, 2400), 1.0f);

            p.reverse = true;
            const auto reversed = IRModification::apply (ones, 48000.0, p, nullptr);
            expectEquals (reversed.getSample (0, 99), 1.0f, "the impulse ends the audible part");
            expectEquals (reversed.getMagnitude (0, 100, 2400), 0.0f, "the silence is at the end");

            IRModificationParams onlyReverse;
            onlyReverse.reverse = true;
            const auto r = IRModification::apply (noise, 48000.0, onlyReverse, nullptr);
            expectEquals (r.getSample (1, 0), noise.getSample (1, 47999));
        }

        beginTest ("A set cancel flag gives an empty buffer; short IRs take any envelope");
        {
            std::atomic<bool> cancel { true };
            IRModificationParams p;
            p.attack = 1.0f;
            const auto none = IRModification::apply (noise, 48000.0, p, &cancel);
            expectEquals (none.getNumChannels(), 0);
            expectEquals (none.getNumSamples(), 0);

            p.release = 2.0f;
            p.decay = 0.3f;
            const auto tiny = IRModification::apply (cs::makeImpulse (2, 50), 48000.0, p, nullptr);
            expectEquals (tiny.getNumSamples(), 50);
        }
    }

    void signal()
    {
        beginTest ("Unit-impulse IR, mix 1: a 1 kHz sine comes out within 0.1 dB, aligned, same length");
        {
            SorvelConvolutionReverbNode node (3100);
            node.prepare (48000.0, 512);
            expect (node.loadImpulseResponse (cs::makeImpulse (2, 1024), 48000.0));
            expectEquals (node.getLatencySamples(), 0);

            const auto input = cs::makeSine (48000, 1000.0, 48000.0, 0.5f);
            auto output = input;
            cs::processInBlocks (node, output, 512);

            expectEquals (output.getNumSamples(), input.getNumSamples());
            const double inDb = juce::Decibels::gainToDecibels (cs::rms (input, 0, 4800, 48000));
            expectWithinAbsoluteError (juce::Decibels::gainToDecibels (cs::rms (output, 0, 4800, 48000)), inDb, 0.1);
            expectWithinAbsoluteError (output.getSample (1, 12345), input.getSample (1, 12345), 1.0e-3f, "aligned sample for sample");
        }

        beginTest ("IR of 0.5 at 4800: the sine returns 4800 samples later at -6.02 dB");
        {
            SorvelConvolutionReverbNode node (3101);
            node.prepare (48000.0, 512);
            node.loadImpulseResponse (cs::makeImpulse (2, 9600, 4800, 0.5f), 48000.0);

            const auto input = cs::makeSine (48000, 1000.0, 48000.0, 0.5f);
            auto output = input;
            cs::processInBlocks (node, output, 512);

            const int latency = node.getLatencySamples();
            expectLessThan (output.getMagnitude (0, 0, 4800 + latency - 1), 1.0e-4f, "silence before the echo");
            const double ratioDb = juce::Decibels::gainToDecibels (cs::rms (output, 0, 4800 + latency + 960, 48000)
                                                                   / cs::rms (input, 0, 960, 48000 - 4800 - latency));
            expectWithinAbsoluteError (ratioDb, -6.02, 0.05);
            expectWithinAbsoluteError (output.getSample (0, 20000 + 4800 + latency), 0.5f * input.getSample (0, 20000), 1.0e-3f);
        }

        beginTest ("A 44.1 kHz IR with its impulse at 4410, at 48 kHz: the echo is 4800 +-2 samples late");
        {
            struct Path { const char* name; bool background; };
            for (auto path : { Path { "on the loading thread", false }, Path { "through the background job", true } })
            {
                std::unique_ptr<SorvelConvolutionReverbNode> node;
                if (path.background)
                    node = std::make_unique<cs::BackgroundConvolutionNode> (3102);
                else
                    node = std::make_unique<SorvelConvolutionReverbNode> (3103);

                ensureDispatchThread();
                node->prepare (48000.0, 512);
                const auto wav = cs::encodeWav (cs::makeImpulse (2, 8820, 4410, 1.0f), 44100.0);
                expect (node->loadImpulseResponse (wav.getData(), wav.getSize()));
                node->processMessageThreadWork();

                if (path.background)
                {
                    expect (waitUntil ([&node] { return node->hasLoadedIR() && ! node->isProcessingIR(); }), "the job completes");
                }

                auto click = cs::makeImpulse (2, 16384, 0, 1.0f);
                cs::processInBlocks (*node, click, 512);
                expectWithinAbsoluteError (cs::peakIndex (click, 0) - node->getLatencySamples(), 4800, 2, path.name);
            }
        }

        beginTest ("highCutFreq 20000 at 32 kHz gives a 15680 Hz corner; low cut never below 20 Hz");
        {
            SorvelConvolutionReverbNode node (3104);
            node.setHighCutFreq (20000.0f);
            node.prepare (32000.0, 256);
            expectEquals (node.getFilterCorners().second, 15680.0f);
            expectEquals (node.getFilterCorners().first, 20.0f);
        }
    }
};

static ConvolutionReverbDSPAccuracyTests convolutionReverbDSPAccuracyTests;

} // namespace sorvel::tests
