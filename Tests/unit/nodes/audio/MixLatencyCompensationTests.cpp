#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

namespace sorvel::tests
{
namespace
{
/** An audio node whose wet path is its input delayed by exactly latency
    samples at unity gain; the dry path is delayed to match. */
class TestLatencyMixNode : public SorvelNodes::SorvelAudioNode
{
public:
    TestLatencyMixNode (int32_t id, int latencySamples)
        : SorvelAudioNode (id, "TestLatencyMix", ParameterLayout(), true), latency (latencySamples) {}

    int getLatencySamples() const override { return latency; }

    bool prepareProcessing (double, int) override
    {
        if (latency > 0)
        {
            wet.setSize (2, latency);
            wet.clear();
            writePosition = 0;
        }

        setDryPathDelay (latency);
        return true;
    }

    void process (ProcessContext&) override {}
    using SorvelAudioNode::process;

    /** One block through the node's dry/wet processing. */
    void processBlock (const AudioView& block)
    {
        processWithBypassAndMix (block, [this] (const AudioView& b)
        {
            if (latency <= 0)
                return;

            for (uint32_t c = 0; c < b.getNumChannels(); ++c)
            {
                int position = writePosition;
                auto* samples = b.getChannel (c);

                for (uint32_t i = 0; i < b.getNumFrames(); ++i)
                {
                    std::swap (samples[i], wet.getWritePointer ((int) c)[position]);
                    position = (position + 1) % latency;
                }
            }

            writePosition = (writePosition + (int) b.getNumFrames()) % latency;
        });
    }

private:
    const int latency;
    juce::AudioBuffer<float> wet;
    int writePosition = 0;
};

/** Runs blocks of 1.0 on both channels; returns one sample of channel 0 of the last block. */
float runConstant (TestLatencyMixNode& node, int blocks, int sample)
{
    juce::AudioBuffer<float> buffer (2, 512);
    float result = 0.0f;

    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            std::fill_n (buffer.getWritePointer (c), 512, 1.0f);

        node.processBlock ({ { buffer.getArrayOfWritePointers(), 0 }, { 2u, 512u } });
        result = buffer.getSample (0, sample);
    }

    return result;
}
} // namespace

class MixLatencyCompensationTests : public SorvelUnitTest
{
public:
    MixLatencyCompensationTests() : SorvelUnitTest ("Mix Latency Compensation", "DSP/Mix") {}

    void runTest() override
    {
        struct Case { const char* name; int id; int latency; float mix; int blocks; int sample; float tolerance; const char* message; };
        const Case cases[] = {
            { "Zero-latency node unaffected by compensation", 1, 0, 0.5f, 3, 256, 0.02f,
              "Zero-latency 50% mix of identical signals should be 1.0" },
            { "Latency-compensated mix aligns dry and wet for constant signal", 2, 64, 0.5f, 5, 256, 0.05f,
              "Latency-compensated 50% mix should produce ~1.0 for constant signal" },
            { "Large latency (> blockSize) works correctly", 4, 1024, 0.5f, 9, 256, 0.05f,
              "Large latency (>blockSize) should still produce aligned mix" },
        };

        for (auto& c : cases)
        {
            beginTest (c.name);
            TestLatencyMixNode node (c.id, c.latency);
            node.setFiniteParameterValue ("mix", c.mix);
            expect (node.prepare (44100.0, 512));
            expectWithinAbsoluteError (runConstant (node, c.blocks, c.sample), 1.0f, c.tolerance, c.message);
        }

        beginTest ("Fully dry with latency keeps delay buffer primed");
        {
            TestLatencyMixNode node (3, 32);
            node.setFiniteParameterValue ("mix", 0.0f);
            expect (node.prepare (44100.0, 512));
            runConstant (node, 4, 0);
            node.setFiniteParameterValue ("mix", 0.5f);
            expectWithinAbsoluteError (runConstant (node, 4, 511), 1.0f, 0.1f,
                                       "Switching from dry to 50% with primed delay should produce ~1.0");
        }

        beginTest ("The first latency-many samples are silent: dry and wet arrive together");
        {
            TestLatencyMixNode node (5, 64);
            node.setFiniteParameterValue ("mix", 0.5f);
            expect (node.prepare (44100.0, 512));
            juce::AudioBuffer<float> buffer (2, 512);

            for (int c = 0; c < 2; ++c)
                std::fill_n (buffer.getWritePointer (c), 512, 1.0f);

            node.processBlock ({ { buffer.getArrayOfWritePointers(), 0 }, { 2u, 512u } });

            // An uncompensated dry path would give 0.5 here.
            expectWithinAbsoluteError (buffer.getSample (0, 10), 0.0f, 1.0e-6f);
            expectWithinAbsoluteError (buffer.getSample (1, 63), 0.0f, 1.0e-6f);
            expectWithinAbsoluteError (buffer.getSample (0, 64), 1.0f, 1.0e-5f);
        }
    }
};

static MixLatencyCompensationTests mixLatencyCompensationTests;

} // namespace sorvel::tests
