#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sorvel::tests
{
using SorvelNodes::SorvelParameterAdapter;
using SorvelNodes::SorvelProcessingCore;

namespace
{
SorvelProcessingCore::ParameterList createTestLayout()
{
    SorvelProcessingCore::ParameterList list;
    list.push_back (SorvelParameterAdapter::createFloatParameter ("testGain", "Test Gain", -60.0f, 12.0f, 0.0f));
    list.push_back (SorvelParameterAdapter::createFloatParameter ("testMix", "Test Mix", 0.0f, 100.0f, 100.0f));
    return list;
}

/** Doubles every sample; counts blocks; can hold a block open until released. */
class TestProcessingCore : public SorvelProcessingCore
{
public:
    explicit TestProcessingCore (int32_t id) : SorvelProcessingCore (id, createTestLayout()) {}
    TestProcessingCore (int32_t id, bool) : SorvelProcessingCore (id) {}

    using SorvelProcessingCore::prepareProcessing;

    bool prepareProcessing (double rate, int block) override
    {
        const ScopedStructuralChange change (*this);
        storePrepareSettings (rate, block);
        return true;
    }

    void processBuffer (const AudioView& block) override
    {
        insideBlock = true;
        while (holdBlock.load())
            std::this_thread::yield();
        audioengine::buffer::applyGain (block, 2.0f);
        insideBlock = false;
    }

    int getNumInputChannels() const override  { return 2; }
    int getNumOutputChannels() const override { return 2; }
    juce::String getName() const override     { return "Test"; }

    std::atomic<bool> holdBlock { false }, insideBlock { false };
};

/** Polls condition every millisecond and gives up after about ten seconds, a
    bound far above any scheduling delay (it never decides a pass). */
template <typename Condition>
bool pollUntil (Condition&& condition)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (condition())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return condition();
}
} // namespace

class SorvelProcessingCoreBaseTests : public SorvelUnitTest
{
public:
    SorvelProcessingCoreBaseTests() : SorvelUnitTest ("ProcessingCore Base Class", "Architecture/ParameterSystem") {}

    void runTest() override
    {
        beginTest ("Parameters: plain raw values, validated writes, none without a parameter store");
        {
            TestProcessingCore core (1000);
            expect (core.hasParameterState());
            core.setParameterValue ("testGain", -24.0f);
            expectWithinAbsoluteError (core.getRawParameterValue ("testGain")->load(), -24.0f, 1.0e-4f);
            core.setParameterValue ("testGain", 1000.0f);
            expectEquals (core.getParameterValue ("testGain"), 12.0f);

            TestProcessingCore bare (1001, false);
            expect (! bare.hasParameterState());
            expect (bare.getRawParameterValue ("testGain") == nullptr);
            expectEquals (bare.getParameterValue ("testGain"), 0.0f);
            bare.setParameterValue ("testGain", 3.0f);
        }

        beginTest ("Identity, display name and preparation");
        {
            TestProcessingCore core (6001);
            expectEquals (core.getDisplayName(), juce::String ("Test Core"));
            expect (! core.isPrepared());
            expect (core.prepareProcessing (96000.0, 1024, 6));
            expect (core.isPrepared());
            expectEquals (core.getSampleRate(), 96000.0);
            expectEquals (core.getBlockSize(), 1024);
            core.markAsNotPrepared();
            expect (! core.isPrepared() && core.getSampleRate() == 0.0 && core.getBlockSize() == 0);
            expect (! core.isSource() && ! core.isSink());
        }

        beginTest ("State: saved with node id and bypass, refused for another type, restored across sample rates");
        {
            TestProcessingCore a (9000);
            a.prepareProcessing (44100.0, 512);
            a.setParameterValue ("testGain", -12.0f);
            a.setParameterValue ("testMix", 42.0f);
            a.setBypassed (true);

            auto state = a.saveState();
            expect (state.hasType ("TestCore"));
            expectEquals ((int) state.getProperty ("nodeId"), 9000);
            expect ((bool) state.getProperty ("bypassed"));

            TestProcessingCore b (9001);
            b.prepareProcessing (96000.0, 1024);
            expect (b.loadState (state));
            expectWithinAbsoluteError (b.getParameterValue ("testGain"), -12.0f, 0.01f);
            expectWithinAbsoluteError (b.getParameterValue ("testMix"), 42.0f, 0.1f);
            expect (b.isBypassed());

            TestProcessingCore c (9002);
            juce::ValueTree wrong ("WrongCore");
            wrong.setProperty ("testGain", -6.0, nullptr);
            wrong.setProperty ("bypassed", true, nullptr);
            expect (! c.loadState (wrong));
            expectEquals (c.getParameterValue ("testGain"), 0.0f);
            expect (! c.isBypassed());

            juce::ValueTree noBypass ("TestCore");
            noBypass.setProperty ("testGain", -6.0, nullptr);
            c.setBypassed (true);
            expect (c.loadState (noBypass));
            expect (c.isBypassed(), "a tree without bypassed leaves the flag alone");
        }

        beginTest ("processBypassed copies common channels and zero-fills the rest");
        {
            struct Case { int in, out, inFrames, outFrames; };
            const Case cases[] = { { 2, 4, 8, 8 }, { 4, 2, 8, 8 }, { 2, 2, 4, 8 } };

            for (auto& c : cases)
            {
                TestProcessingCore core (1002);
                audioengine::buffer::ChannelArrayBuffer<float> input ((uint32_t) c.in, (uint32_t) c.inFrames),
                                                            output ((uint32_t) c.out, (uint32_t) c.outFrames);
                for (uint32_t ch = 0; ch < (uint32_t) c.in; ++ch)
                    std::fill_n (input.getView().getChannel (ch), c.inFrames, (float) (ch + 1));
                for (uint32_t ch = 0; ch < (uint32_t) c.out; ++ch)
                    std::fill_n (output.getView().getChannel (ch), c.outFrames, -7.0f);

                core.processBypassed (input.getView(), output.getView());

                for (int ch = 0; ch < c.out; ++ch)
                    for (int i = 0; i < c.outFrames; ++i)
                    {
                        const float expected = ch >= c.in ? 0.0f : (i < c.inFrames ? (float) (ch + 1) : -7.0f);
                        expectEquals (output.getView().getChannel ((uint32_t) ch)[i], expected);
                    }
            }
        }

        beginTest ("A block that starts during a structural change is refused; one already running finishes first");
        {
            TestProcessingCore core (1003);
            audioengine::buffer::ChannelArrayBuffer<float> block (2, 16);

            {
                const SorvelProcessingCore::ScopedStructuralChange change (core);
                const SorvelProcessingCore::ProcessingScope scope (core);
                expect (! scope.isActive());

                const SorvelProcessingCore::ScopedStructuralChange nested (core);
            }

            const SorvelProcessingCore::ProcessingScope after (core);
            expect (after.isActive(), "processing resumes when the change ends");
        }

        beginTest ("A structural change waits for the running block");
        {
            TestProcessingCore core (1004);
            core.holdBlock = true;
            std::atomic<bool> changeDone { false }, sawBlockInside { false };

            std::thread audio ([&]
            {
                audioengine::buffer::ChannelArrayBuffer<float> block (2, 16);
                const SorvelProcessingCore::ProcessingScope scope (core);
                if (scope.isActive())
                    core.processBuffer (block.getView());
            });

            expect (pollUntil ([&] { return core.insideBlock.load(); }), "the block started");

            std::thread change ([&]
            {
                const SorvelProcessingCore::ScopedStructuralChange guard (core);
                sawBlockInside = core.insideBlock.load();
                changeDone = true;
            });

            // The block is let go only once the change is seen held up by it:
            // a change that did not wait would run while the block is inside.
            pollUntil ([&] { return core.isWaitingForRunningBlocks() || changeDone.load(); });
            expect (core.isWaitingForRunningBlocks(), "the change waits while the block runs");
            expect (! changeDone.load(), "the change did not go ahead of the block");

            core.holdBlock = false;
            audio.join();
            change.join();

            expect (changeDone.load());
            expect (! sawBlockInside.load(), "the change never overlaps a running block");
            expect (! core.isWaitingForRunningBlocks(), "the wait ends when the block leaves");
        }

        beginTest ("Stress: processing scopes and structural changes never overlap");
        {
            TestProcessingCore core (1005);
            std::atomic<bool> running { true };
            std::atomic<int> inside { 0 }, overlaps { 0 }, blocks { 0 };

            std::thread audio ([&]
            {
                while (running.load())
                {
                    const SorvelProcessingCore::ProcessingScope scope (core);
                    if (scope.isActive())
                    {
                        ++inside;
                        ++blocks;
                        --inside;
                    }
                }
            });

            for (int i = 0; i < 2000; ++i)
            {
                const SorvelProcessingCore::ScopedStructuralChange change (core);
                if (inside.load() != 0)
                    ++overlaps;
            }

            running = false;
            audio.join();
            expectEquals (overlaps.load(), 0);
        }

        beginTest ("Parameter links copy node values into the core; mapped links scale and clamp");
        {
            TestProcessingCore source (2000), destination (2001);
            destination.bindNodeParameters (&source.getParameterAdapter()->getState());
            expect (destination.hasActiveParameterLinks());

            source.setParameterValue ("testGain", -18.0f);
            source.setParameterValue ("testMix", 50.0f);
            destination.updateParametersFromAdapter();
            expectWithinAbsoluteError (destination.getRawParameterValue ("testGain")->load(), -18.0f, 0.001f);
            expectWithinAbsoluteError (destination.getParameterValue ("testMix"), 50.0f, 0.01f);

            destination.bindMappedNodeParameters (&source.getParameterAdapter()->getState(),
                                                  { { "testMix", "testGain", 2.0f, 0.0f, true } });
            source.setParameterValue ("testMix", 100.0f);
            destination.updateParametersFromAdapter();
            expectWithinAbsoluteError (destination.getRawParameterValue ("testGain")->load(), 12.0f, 0.001f, "200 clamped to the range end");

            destination.bindNodeParameters (nullptr);
            expect (! destination.hasActiveParameterLinks());
        }

        beginTest ("Smoothed parameters reach their target and survive re-preparation at another rate");
        {
            TestProcessingCore core (7001);
            const auto key = SorvelNodes::SmoothedParameterManager::keyFor ("testGain");
            core.smoothedParameters.addParameter ("testGain", 1, 0.0f);

            for (int i = 0; i < 5; ++i)
                core.prepareProcessing (44100.0 + 100.0 * i, 512);

            core.smoothedParameters.setParameterValue ("testGain", -3.0f, false);
            float value = 0.0f;
            for (int i = 0; i < 2000; ++i)
                value = core.smoothedParameters.getNextValue (key);

            expectEquals (value, -3.0f);
            expectEquals (core.getSmoothedValue ("testGain"), -3.0f);
        }
    }
};

static SorvelProcessingCoreBaseTests sorvelProcessingCoreBaseTests;

} // namespace sorvel::tests
