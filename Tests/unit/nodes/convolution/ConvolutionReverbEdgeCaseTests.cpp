// The convolution reverb at its edges: a new node, hostile "irData", many
// nodes sharing one IR, wide buffers, long buffers in chunks, shaping
// changes below and above the reshape threshold, and destruction while a
// background job runs.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/convolution/ConvolutionTestSupport.h"

namespace sorvel::tests
{
using SorvelNodes::SorvelConvolutionReverbNode;
namespace cs = convolution_support;

class ConvolutionReverbEdgeCaseTests : public SorvelUnitTest
{
public:
    ConvolutionReverbEdgeCaseTests() : SorvelUnitTest ("ConvolutionReverb Edge Cases", "Integration/Nodes") {}

    void runTest() override
    {
        beginTest ("A new node has no IR, tail 0 s and latency 0, and default shaping");
        {
            SorvelConvolutionReverbNode node (4000);
            expectEquals (node.getCurrentIRName(), juce::String ("No IR Loaded"));
            expect (! node.hasLoadedIR() && ! node.isProcessingIR());
            expectEquals (node.getTailLengthSeconds(), 0.0);
            expectEquals (node.getLatencySamples(), 0);
            expectEquals (node.getAttack(), 0.0f);
            expectEquals (node.getHold(), 1.0f);
            expectEquals (node.getDecay(), 1.0f);
            expectEquals (node.getNumOutputChannels(), 2);

            node.setLowCutFreq (5.0f);
            expectEquals (node.getLowCutFreq(), 20.0f);
            node.setPreDelay (250.0f);
            expectEquals (node.getPreDelay(), 100.0f);
            node.setHold (2.0f);
            expectEquals (node.getHold(), 1.0f);
        }

        beginTest ("\"irData\" that is not audio clears the IR and the wet signal is the input");
        {
            SorvelConvolutionReverbNode node (4001);
            node.prepare (48000.0, 256);
            node.loadImpulseResponse (cs::makeImpulse (2, 64, 10, 1.0f), 48000.0);
            expect (node.hasLoadedIR());

            // A RIFF header that claims a huge data chunk, then garbage.
            juce::MemoryBlock hostile;
            hostile.append ("RIFF\xff\xff\xff\x7fWAVEfmt ", 16);
            for (int i = 0; i < 200; ++i)
                hostile.append ("\x13\x37", 2);

            auto state = node.saveState();
            state.setProperty ("irData", juce::var (hostile), nullptr);
            expect (node.loadState (state), "the rest of the state still loads");
            expect (! node.hasLoadedIR());
            expectEquals (node.getCurrentIRName(), juce::String ("No IR Loaded"));
            expect (node.getIRData().isEmpty());

            auto buffer = cs::makeSine (1024, 440.0, 48000.0, 0.3f);
            const auto input = buffer;
            node.processAudioBuffer (buffer);
            expectEquals (buffer.getSample (0, 500), input.getSample (0, 500));
        }

        beginTest ("Ten nodes with the same IR and settings hold one cache entry");
        {
            auto& cache = sorvel::IRCache::getInstance();
            cache.purgeExpired();
            const auto baseline = cache.totalCachedBytes();
            const auto wav = cs::encodeWav (cs::makeDecayingNoise (24000, 2, 99), 48000.0);

            std::vector<std::unique_ptr<SorvelConvolutionReverbNode>> nodes;
            for (int i = 0; i < 10; ++i)
            {
                nodes.push_back (std::make_unique<SorvelConvolutionReverbNode> (4100 + i));
                nodes.back()->prepare (48000.0, 512);
                nodes.back()->loadImpulseResponse (wav.getData(), wav.getSize());
            }

            auto entry = nodes.front()->getIRCacheEntry();
            expect (entry != nullptr);
            for (auto& n : nodes)
                expect (n->getIRCacheEntry() == entry, "every node holds the first entry");

            expectLessThan (cache.totalCachedBytes() - baseline, 2 * entry->sizeBytes);
            entry.reset();
            nodes.clear();
            cache.purgeExpired();
            expectEquals (cache.totalCachedBytes(), baseline, "the entry dies with its last node");
        }

        beginTest ("Without IR a 6-channel buffer loses only channel 3; with IR 4 channels carry reverb on 0 and 1 only");
        {
            SorvelConvolutionReverbNode node (4002);
            node.updateChannelConfiguration (6, 6);
            node.prepare (48000.0, 256);
            auto six = cs::makeSine (256, 440.0, 48000.0, 0.5f, 6);
            const auto input = six;
            node.processAudioBuffer (six);
            for (int c = 0; c < 6; ++c)
                expectEquals (six.getMagnitude (c, 0, 256), c == 3 ? 0.0f : input.getMagnitude (c, 0, 256), "channel " + juce::String (c));

            SorvelConvolutionReverbNode wet (4003);
            wet.updateChannelConfiguration (4, 4);
            wet.prepare (48000.0, 256);
            wet.loadImpulseResponse (cs::makeImpulse (2, 32, 5, 1.0f), 48000.0);
            auto four = cs::makeSine (256, 440.0, 48000.0, 0.5f, 4);
            const auto dry = four;
            wet.processAudioBuffer (four);
            // A 5-sample echo, give or take the cut filters' phase at 440 Hz.
            expectWithinAbsoluteError (four.getSample (1, 100), dry.getSample (1, 95), 0.02f, "channel 1 is the 5-sample echo");
            expectEquals (four.getMagnitude (2, 0, 256), 0.0f);
            expectEquals (four.getMagnitude (3, 0, 256), 0.0f);
        }

        beginTest ("A buffer longer than the work buffer gives the same samples as small blocks");
        {
            const auto ir = cs::makeImpulse (2, 3000, 1500, 0.8f);   // several partitions long
            const auto input = cs::makeSine (20000, 330.0, 48000.0, 0.4f);

            SorvelConvolutionReverbNode a (4004), b (4005);
            a.prepare (48000.0, 128);   // work buffer of 512 samples
            b.prepare (48000.0, 128);
            a.loadImpulseResponse (ir, 48000.0);
            b.loadImpulseResponse (ir, 48000.0);

            auto oneGo = input;
            a.processAudioBuffer (oneGo);
            auto blocks = input;
            cs::processInBlocks (b, blocks, 128);

            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 20000; ++n)
                    worst = juce::jmax (worst, std::abs (oneGo.getSample (c, n) - blocks.getSample (c, n)));
            expectLessThan (worst, 1.0e-4f);
            expectWithinAbsoluteError (oneGo.getSample (0, 15000), blocks.getSample (0, 15000), 1.0e-4f);
            expectGreaterThan (std::abs (oneGo.getSample (0, 15000)), 0.05f, "the late part is processed too");
        }

        beginTest ("attack moved by 0.005 ms asks for no reshaping; by 0.02 ms it asks for one");
        {
            SorvelConvolutionReverbNode node (4006);
            node.prepare (48000.0, 256);
            node.loadImpulseResponse (cs::makeImpulse (2, 64), 48000.0);
            juce::AudioBuffer<float> block (2, 256);

            struct Row { float attack; bool reshapes; };
            for (auto row : { Row { 0.005f, false }, Row { 0.02f, true } })
            {
                node.setAttack (row.attack);
                block.clear();
                node.processAudioBuffer (block);
                node.processMessageThreadWork();
                expect (node.isReshapeScheduled() == row.reshapes, "attack " + juce::String (row.attack));
            }

            // The debounce then reshapes once, on the background job.
            ensureDispatchThread();
            const int generation = node.getIRGeneration();
            expect (waitUntil ([&node, generation] { return node.getIRGeneration() > generation && ! node.isProcessingIR(); }, 10000),
                    "one reshaping after the debounce");
            expect (! node.isReshapeScheduled());
        }

        beginTest ("Destroying a node while its IR job runs does not crash; the completion changes nothing");
        {
            ensureDispatchThread();
            const auto wav = cs::encodeWav (cs::makeDecayingNoise (480000, 2, 11), 48000.0);

            for (int i = 0; i < 3; ++i)
            {
                auto node = std::make_unique<cs::BackgroundConvolutionNode> (4010 + i);
                node->prepare (48000.0, 512);
                node->setPitchShift (3.0f);   // a long reshaping
                node->loadImpulseResponse (wav.getData(), wav.getSize());
                expect (node->isProcessingIR());
                node.reset();
            }

            letPostedWorkRun();
            expect (true, "survived");
        }
    }
};

static ConvolutionReverbEdgeCaseTests convolutionReverbEdgeCaseTests;

} // namespace sorvel::tests
