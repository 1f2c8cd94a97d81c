// The six shaping curves of the distortion as plain functions: hostile
// inputs, the anti-aliased forms' first samples and histories, the bit
// crusher's steps and holds, and the per-mode output gains.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/distortion/DistortionShapers.h>

#include <cmath>
#include <functional>
#include <limits>

namespace sorvel::tests
{
namespace Shapers = SorvelNodes::DistortionShapers;

class DistortionTransferFunctionTests : public SorvelUnitTest
{
public:
    DistortionTransferFunctionTests() : SorvelUnitTest ("Distortion Transfer Functions", "DSP/Nodes/Distortion/TransferFunction") {}

    void runTest() override
    {
        beginTest ("Every shaper gives exactly 0 for NaN and infinite input and keeps its state");
        {
            const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity() };
            for (float x : hostile)
            {
                Shapers::AntiAliasState clip, fold;
                Shapers::hardClipAntiAliased (0.25f, 2.0f, clip);
                Shapers::foldbackAntiAliased (0.25f, 2.0f, fold);
                const auto clipBefore = clip;
                const auto foldBefore = fold;
                Shapers::BitCrushState crush { 0.5f, 0.25 };

                const float outputs[] = { Shapers::tube (x, 3.0f, 0.5f, 0.5f), Shapers::hardClip (x, 3.0f),
                                          Shapers::hardClipAntiAliased (x, 3.0f, clip), Shapers::foldback (x, 3.0f),
                                          Shapers::foldbackAntiAliased (x, 3.0f, fold),
                                          Shapers::bitCrush (x, 3.0f, 8.0f, 11025.0, 44100.0, crush), Shapers::rectify (x, 3.0f),
                                          Shapers::sineFold (x, 3.0f) };
                for (float y : outputs)
                    expectEquals (y, 0.0f);

                expectEquals (clip.previousInput, clipBefore.previousInput);
                expectEquals (clip.previousIntegral, clipBefore.previousIntegral);
                expectEquals (fold.previousInput, foldBefore.previousInput);
                expectEquals (fold.previousIntegral, foldBefore.previousIntegral);
                expectEquals (crush.held, 0.5f);
                expectEquals (crush.phase, 0.25);
            }
        }

        beginTest ("The first sample after a fresh state is the point function's value");
        {
            const float drive = 2.5f;
            for (float x : { -0.9f, -0.3f, 0.0f, 0.2f, 0.7f })
            {
                Shapers::AntiAliasState clip, fold;
                expectWithinAbsoluteError (Shapers::hardClipAntiAliased (x, drive, clip), juce::jlimit (-1.0f, 1.0f, x * drive), 1.0e-7f);
                expectWithinAbsoluteError (Shapers::foldbackAntiAliased (x, drive, fold),
                                           (float) std::sin (3.0 * std::tanh (x * drive / 3.0) * juce::MathConstants<double>::halfPi), 1.0e-6f);
                expect (clip.initialised && fold.initialised);
            }
        }

        beginTest ("Anti-aliased hard clip averages the antiderivative over each step");
        {
            Shapers::AntiAliasState s;
            Shapers::hardClipAntiAliased (0.2f, 1.0f, s);
            // From u = 0.2 to u = 2: (F(2) − F(0.2)) / 1.8 with F(u) = u²/2 inside ±1 and |u| − 0.5 outside.
            expectWithinAbsoluteError (Shapers::hardClipAntiAliased (2.0f, 1.0f, s), (1.5f - 0.02f) / 1.8f, 1.0e-6f);

            Shapers::AntiAliasState constant;
            for (int i = 0; i < 4; ++i)
                expectWithinAbsoluteError (Shapers::hardClipAntiAliased (0.6f, 3.0f, constant), 1.0f, 1.0e-7f);
        }

        beginTest ("Bit crusher: 8 bits in steps of 2/256, 11025 Hz at 44.1 kHz holds each value for 4 calls");
        {
            const float q = 2.0f / 256.0f;
            for (float x : { 0.1f, -0.37f, 0.5041f, 0.9f })
            {
                Shapers::BitCrushState fresh { 0.0f, 1.0 };
                const float y = Shapers::bitCrush (x, 1.0f, 8.0f, 48000.0, 48000.0, fresh);
                expectWithinAbsoluteError (y / q, std::round (y / q), 1.0e-4f);
                expectLessOrEqual (std::abs (y - x), 0.5f * q + 1.0e-6f);
            }

            Shapers::BitCrushState unquantised { 0.0f, 1.0 };
            expectEquals (Shapers::bitCrush (0.123456f, 1.0f, 24.0f, 48000.0, 48000.0, unquantised), 0.123456f);

            // A fresh state reaches the hold threshold on the fourth call, then every fourth call after it.
            Shapers::BitCrushState fresh;
            const float inputs[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f };
            for (int i = 0; i < 12; ++i)
            {
                const float y = Shapers::bitCrush (inputs[i], 1.0f, 24.0f, 11025.0, 44100.0, fresh);
                expectEquals (y, i < 3 ? 0.0f : inputs[((i - 3) / 4) * 4 + 3], "call " + juce::String (i));
            }
        }

        beginTest ("Symmetry, ranges and gains of the stateless curves");
        {
            for (float x : { 0.1f, 0.4f, 0.9f, 3.0f })
            {
                expectWithinAbsoluteError (Shapers::tube (-x, 4.0f, 0.0f, 0.0f), -Shapers::tube (x, 4.0f, 0.0f, 0.0f), 1.0e-6f);
                expectWithinAbsoluteError (Shapers::rectify (-x, 0.1f), -Shapers::rectify (x, 0.1f), 1.0e-6f);
                expectGreaterOrEqual (Shapers::rectify (-x, 10.0f), 0.0f);
                expectLessOrEqual (std::abs (Shapers::foldback (x * 100.0f, 10.0f)), 1.0f);
            }
            expectEquals (Shapers::tube (0.0f, 3.0f, 1.0f, 0.0f), 0.0f);
            expectWithinAbsoluteError (Shapers::tube (0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f),
                                       Shapers::tube (0.5f, 3.0f, 0.0f, 0.0f), 1.0e-7f);
            // Asymmetry saturates one side less than the other.
            expectNotEquals (std::abs (Shapers::tube (0.5f, 3.0f, 1.0f, 0.0f)), std::abs (Shapers::tube (-0.5f, 3.0f, 1.0f, 0.0f)));

            const float gains[] = { 0.760852f, 0.727277f, 0.620941f, 0.760852f, 1.0f, 0.646621f };
            for (int m = 0; m < 6; ++m)
                expectEquals (Shapers::modeGain (m), gains[m]);
            expectEquals (Shapers::modeGain (7), 1.0f);
            expectEquals (Shapers::modeGain (-1), 1.0f);
        }
    }
};

static DistortionTransferFunctionTests distortionTransferFunctionTests;

} // namespace sorvel::tests
