// The reverb as heard: decay times measured from impulse responses, the
// pre-delay, a dry LFE in 5.1, the engine switches, and output that does not
// depend on how the audio is cut into blocks.

#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/reverb/ReverbTestSignals.h"

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelAlgorithmicReverbNode;
namespace rs = reverb_signals;

class AlgorithmicReverbDspVerificationTests : public SorvelUnitTest
{
public:
    AlgorithmicReverbDspVerificationTests() : SorvelUnitTest ("AlgorithmicReverb DSP Verification", "Integration/Nodes") {}

    void runTest() override
    {
        constexpr double rate = 48000.0;

        beginTest ("RT60 lies within 15 % of the decay time for Hall, Room, Chamber and Plate at 1, 2 and 5 s");
        {
            const char* names[] = { "Hall", "Room", "Plate", "Chamber" };
            for (int algorithm = 0; algorithm < 4; ++algorithm)
                for (float seconds : { 1.0f, 2.0f, 5.0f })
                {
                    auto node = rs::measuringNode (algorithm, seconds, rate);
                    const auto ir = rs::runInBlocks (*node, rs::impulse (2, (int) (rate * (seconds * 1.3 + 0.5))), 512);
                    const double rt = rs::rt60Seconds (ir, rate);
                    expectWithinAbsoluteError (rt, (double) seconds, 0.15 * seconds,
                                               juce::String (names[algorithm]) + " at " + juce::String (seconds) + " s");
                }
        }

        beginTest ("Pre-delay 50 ms: nothing before sample 2400; pre-delay 0: wet output within 2000 samples");
        {
            auto delayed = rs::measuringNode (0, 2.0f, rate);
            delayed->setPreDelay (50.0f);
            const auto late = rs::runInBlocks (*delayed, rs::impulse (2, 8192), 512);
            expectEquals (delayed->getPreDelaySamples(), 2400);
            expectEquals (rs::peakIn (late, 0, 2400), 0.0f, "output before the pre-delay");
            expect (rs::peakIn (late, 2400, 8192) > 1.0e-4f, "no wet output after the pre-delay");

            auto direct = rs::measuringNode (0, 2.0f, rate);
            const auto early = rs::runInBlocks (*direct, rs::impulse (2, 8192), 512);
            expect (rs::peakIn (early, 0, 2000) > 1.0e-4f, "no wet output in the first 2000 samples");
        }

        beginTest ("A 5.1 block whose only signal is the LFE gives no reverb on any channel");
        {
            for (int algorithm : { 0, 2 })
            {
                auto node = rs::measuringNode (algorithm, 2.0f, rate);
                node->updateChannelConfiguration (6, 6);
                node->prepare (rate, 512);
                juce::AudioBuffer<float> lfe (6, 48000);
                lfe.clear();
                lfe.setSample (3, 0, 1.0f);
                for (int i = 0; i < 48000; i += 97)
                    lfe.setSample (3, i, 0.8f);
                const auto out = rs::runInBlocks (*node, lfe, 512);
                expect (rs::peakIn (out, 0, out.getNumSamples()) < 1.0e-6f, "reverb above -120 dBFS");

                // The same level on the front left does reverberate (the check can fail).
                auto front = rs::measuringNode (algorithm, 2.0f, rate);
                front->updateChannelConfiguration (6, 6);
                front->prepare (rate, 512);
                juce::AudioBuffer<float> left (6, 48000);
                left.clear();
                left.setSample (0, 0, 1.0f);
                auto wet = rs::runInBlocks (*front, left, 512);
                expect (rs::peakIn (wet, 0, wet.getNumSamples()) > 1.0e-3f);
                juce::AudioBuffer<float> lfeOnly (wet.getArrayOfWritePointers() + 3, 1, wet.getNumSamples());
                expectEquals (rs::peakIn (lfeOnly, 0, wet.getNumSamples()), 0.0f, "the LFE channel received reverb");
            }
        }

        beginTest ("Hall to Plate crossfades over 960 samples; Hall to Room switches at once and keeps the tail");
        {
            auto node = rs::measuringNode (0, 2.0f, rate);
            expectEquals (node->getCrossfadeLength(), 960);
            auto signal = rs::impulse (2, 512);
            rs::runInBlocks (*node, signal, 512);

            node->setAlgorithm (2);
            juce::AudioBuffer<float> silence (2, 512);
            silence.clear();
            auto first = rs::runInBlocks (*node, silence, 512);
            expect (node->isPlateCurrent());
            expectEquals (node->getCrossfadeRemaining(), 960 - 512);
            expect (rs::peakIn (first, 0, 64) > 1.0e-5f, "the outgoing Hall tail is heard at the start of the fade");
            silence.clear();
            rs::runInBlocks (*node, silence, 512);
            expectEquals (node->getCrossfadeRemaining(), 0);

            auto hall = rs::measuringNode (0, 2.0f, rate);
            rs::runInBlocks (*hall, rs::impulse (2, 4096), 512);
            hall->setAlgorithm (1);
            silence.clear();
            const auto after = rs::runInBlocks (*hall, silence, 512);
            expect (! hall->isPlateCurrent());
            expectEquals (hall->getCrossfadeRemaining(), 0, "an FDN room change does not crossfade");
            expectEquals (hall->getFDNEngine().getLineLength (0), std::round (503.0f * (float) (rate / 44100.0)), "Room's first line");
            expect (rs::peakIn (after, 0, 512) > 1.0e-4f, "the lines were cleared by the room change");
        }

        beginTest ("With steady parameters 64, 512, 4096 and a block longer than prepared give the same samples");
        {
            juce::AudioBuffer<float> input (2, 20000);
            juce::Random random (36);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 20000; ++i)
                    input.setSample (c, i, i < 6000 ? 0.5f * (random.nextFloat() - 0.5f) : 0.0f);

            for (int algorithm : { 0, 2 })
            {
                auto reference = rs::measuringNode (algorithm, 2.0f, rate, 64);
                reference->setModulation (30.0f);
                reference->setDamping (50.0f);
                reference->setPreDelay (20.0f);
                reference->setMix (0.7f);
                reference->prepare (rate, 64);
                const auto expected = rs::runInBlocks (*reference, input, 64);

                for (int block : { 512, 4096, 20000 })
                {
                    auto node = rs::measuringNode (algorithm, 2.0f, rate, block == 20000 ? 512 : block);
                    node->setModulation (30.0f);
                    node->setDamping (50.0f);
                    node->setPreDelay (20.0f);
                    node->setMix (0.7f);
                    node->prepare (rate, block == 20000 ? 512 : block);
                    const auto got = rs::runInBlocks (*node, input, block);
                    float worst = 0.0f;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 20000; ++i)
                            worst = std::max (worst, std::abs (got.getSample (c, i) - expected.getSample (c, i)));
                    expectLessOrEqual (worst, 1.0e-6f, "algorithm " + juce::String (algorithm) + ", blocks of " + juce::String (block));
                }
            }
        }
    }
};

static AlgorithmicReverbDspVerificationTests algorithmicReverbDspVerificationTests;

} // namespace sorvel::tests
