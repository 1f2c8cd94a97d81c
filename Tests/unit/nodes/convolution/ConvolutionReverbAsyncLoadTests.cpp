// IR loads that go through the background "IR Processing" thread as in a
// GUI session: from files and from bytes, with the pending flag, the
// generation and the name as the completion leaves them, and jobs that are
// superseded or cancelled.

#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/MessageThreadTestHelpers.h"
#include "unit/nodes/convolution/ConvolutionTestSupport.h"

namespace sorvel::tests
{
namespace cs = convolution_support;

namespace async_ir_tests
{
    /** A background node prepared at 48 kHz, blocks of 512. */
    inline std::unique_ptr<cs::BackgroundConvolutionNode> makeNode (int id)
    {
        ensureDispatchThread();
        auto node = std::make_unique<cs::BackgroundConvolutionNode> (id);
        node->resetParametersToDefaults();
        node->prepare (48000.0, 512);
        return node;
    }

    inline bool settled (const SorvelNodes::SorvelConvolutionReverbNode& node)
    {
        return ! node.isProcessingIR();
    }
} // namespace async_ir_tests

class AsyncIRLoadFromFileTests : public SorvelUnitTest
{
public:
    AsyncIRLoadFromFileTests() : SorvelUnitTest ("Async IR Load from File", "ConvolutionReverb") {}

    void runTest() override
    {
        ScopedTestFolder folder ("async_ir_file");

        beginTest ("A missing file is refused and nothing changes");
        {
            auto node = async_ir_tests::makeNode (7000);
            expect (! node->loadImpulseResponse (folder.child ("missing.wav")));
            expect (! node->isProcessingIR());
            expectEquals (node->getCurrentIRName(), juce::String ("No IR Loaded"));
        }

        beginTest ("A file is reshaped in the background and installed with its name");
        {
            const auto file = folder.child ("Hall A.wav");
            expect (cs::writeWav (file, cs::makeDecayingNoise (24000, 2, 1), 48000.0));

            auto node = async_ir_tests::makeNode (7001);
            expect (node->loadImpulseResponse (file));
            expect (node->isProcessingIR(), "the job is pending after the queue ran");
            expect (waitUntil ([&node] { return async_ir_tests::settled (*node); }), "the job completes");
            expect (node->hasLoadedIR());
            expectEquals (node->getCurrentIRName(), juce::String ("Hall A"));
            expectGreaterThan (node->getIRGeneration(), 0);
            expect (node->getIRData().getSize() == (size_t) file.getSize(), "the file's bytes are kept");
        }

        beginTest ("A file that is not audio clears the IR state");
        {
            const auto file = folder.child ("notes.wav");
            file.replaceWithText ("these are not samples");

            auto node = async_ir_tests::makeNode (7002);
            node->loadImpulseResponse (cs::makeImpulse (2, 32), 48000.0);
            expect (node->loadImpulseResponse (file), "the bytes are read");
            expect (! node->hasLoadedIR());
            expectEquals (node->getCurrentIRName(), juce::String ("No IR Loaded"));
        }

        beginTest ("In a headless run the same load completes at once, without the thread");
        {
            const auto file = folder.child ("Plate.wav");
            expect (cs::writeWav (file, cs::makeImpulse (2, 128), 48000.0));
            SorvelNodes::SorvelConvolutionReverbNode node (7003);
            node.prepare (48000.0, 512);
            expect (node.loadImpulseResponse (file));
            expect (node.hasLoadedIR() && ! node.isProcessingIR());
            expectEquals (node.getCurrentIRName(), juce::String ("Plate"));
        }
    }
};

class AsyncIRLoadFromMemoryTests : public SorvelUnitTest
{
public:
    AsyncIRLoadFromMemoryTests() : SorvelUnitTest ("Async IR Load from Memory Data", "ConvolutionReverb") {}

    void runTest() override
    {
        beginTest ("Bytes are installed in the background and named \"Custom IR\"; a named node keeps its name");
        {
            const auto wav = cs::encodeWav (cs::makeDecayingNoise (12000, 2, 2), 48000.0);
            auto node = async_ir_tests::makeNode (7100);
            expect (! node->loadImpulseResponse (nullptr, 10));
            expect (node->loadImpulseResponse (wav.getData(), wav.getSize()));
            expect (waitUntil ([&node] { return async_ir_tests::settled (*node); }));
            expect (node->hasLoadedIR());
            expectEquals (node->getCurrentIRName(), juce::String ("Custom IR"));
            expect (node->getIRData() == wav);
        }

        beginTest ("An AIFF image stays AIFF in the node's data");
        {
            juce::MemoryBlock aiff;
            {
                juce::AiffAudioFormat format;
                const auto ir = cs::makeImpulse (2, 256);
                std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (aiff, false), 48000.0, 2, 24, {}, 0));
                expect (writer != nullptr);
                writer->writeFromAudioSampleBuffer (ir, 0, 256);
            }

            auto node = async_ir_tests::makeNode (7101);
            node->loadImpulseResponse (aiff.getData(), aiff.getSize());
            expect (waitUntil ([&node] { return async_ir_tests::settled (*node); }));
            expect (node->hasLoadedIR());
            expect (node->getIRData() == aiff);
        }

        beginTest ("A 44.1 kHz IR is converted to the node's 48 kHz by the job");
        {
            const auto wav = cs::encodeWav (cs::makeImpulse (2, 4410, 0), 44100.0);
            auto node = async_ir_tests::makeNode (7102);
            node->loadImpulseResponse (wav.getData(), wav.getSize());
            expect (waitUntil ([&node] { return async_ir_tests::settled (*node); }));
            expectWithinAbsoluteError (node->getTailLengthSeconds(), 0.1, 1.0e-3);
            expectEquals (node->getIRCacheEntry() != nullptr ? node->getIRCacheEntry()->sampleRate : 0.0, 48000.0);
        }
    }
};

class AsyncIRCancellationTests : public SorvelUnitTest
{
public:
    AsyncIRCancellationTests() : SorvelUnitTest ("Async IR Cancellation and Supersession", "ConvolutionReverb") {}

    void runTest() override
    {
        beginTest ("Two loads in quick succession install only the second");
        {
            const auto first = cs::encodeWav (cs::makeDecayingNoise (480000, 2, 3), 48000.0);
            const auto second = cs::encodeWav (cs::makeImpulse (2, 300, 0), 48000.0);

            auto node = async_ir_tests::makeNode (7200);
            node->setPitchShift (2.0f);   // a long first job
            node->loadImpulseResponse (first.getData(), first.getSize());
            node->loadImpulseResponse (second.getData(), second.getSize());
            expect (waitUntil ([&node] { return async_ir_tests::settled (*node); }, 20000));

            expect (node->hasLoadedIR());
            expect (node->getIRData() == second);
            const auto entry = node->getIRCacheEntry();
            const int shortened = (int) std::floor (300.0f / std::pow (2.0f, 2.0f / 12.0f));
            expect (entry != nullptr && entry->buffer->getNumSamples() == shortened, "the second IR's length");
        }

        beginTest ("Clearing during a job drops its result");
        {
            const auto wav = cs::encodeWav (cs::makeDecayingNoise (480000, 2, 4), 48000.0);
            auto node = async_ir_tests::makeNode (7201);
            node->setPitchShift (-2.0f);
            node->loadImpulseResponse (wav.getData(), wav.getSize());
            expect (node->isProcessingIR());
            node->clearImpulseResponse();
            expect (! node->isProcessingIR());

            letPostedWorkRun();
            expect (waitUntil ([&node] { return ! node->hasLoadedIR(); }, 1000));
            letPostedWorkRun();
            expect (! node->hasLoadedIR(), "nothing installed after the clear");
            expectEquals (node->getCurrentIRName(), juce::String ("No IR Loaded"));
        }
    }
};

static AsyncIRLoadFromFileTests asyncIRLoadFromFileTests;
static AsyncIRLoadFromMemoryTests asyncIRLoadFromMemoryTests;
static AsyncIRCancellationTests asyncIRCancellationTests;

} // namespace sorvel::tests
