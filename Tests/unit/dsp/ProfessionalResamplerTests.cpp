// The rate converter: equal rates copy, the sizes and delays callers plan
// with, and a stream converted block by block that lines up with the ideal
// signal once its delay is dropped.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/ProfessionalResampler.h>

#include <cmath>

namespace sorvel::tests::professional_resampler
{

using sorvel::dsp::ProfessionalResampler;

class ProfessionalResamplerTests : public SorvelUnitTest
{
public:
    ProfessionalResamplerTests() : SorvelUnitTest ("ProfessionalResampler", "DSP") {}

    void runTest() override
    {
        beginTest ("Equal rates copy the block unchanged at every quality; unprepared gives 0");
        for (auto q : { ProfessionalResampler::Quality::Draft, ProfessionalResampler::Quality::Good, ProfessionalResampler::Quality::Best })
        {
            ProfessionalResampler r (2, q);
            float in[64], out[128] {};
            for (int i = 0; i < 64; ++i)
                in[i] = (float) i * 0.01f - 0.3f;
            expectEquals (r.processChannel (0, in, 64, out, 128), 0);
            r.prepare (44100.0, 44100.0, 64);
            expectEquals (r.processChannel (0, in, 64, out, 128), 64);
            for (int i = 0; i < 64; ++i)
                expectEquals (out[i], in[i]);
            expectEquals (r.processChannel (2, in, 64, out, 128), 0, "channel outside the resampler");
        }

        beginTest ("Output sizes and reported delays");
        {
            ProfessionalResampler best (1, ProfessionalResampler::Quality::Best), draft (1, ProfessionalResampler::Quality::Draft);
            best.prepare (48000.0, 44100.0, 512);
            draft.prepare (96000.0, 48000.0, 512);
            expectEquals (best.getOutputSize (512), (int) std::ceil (512.0 / (48000.0 / 44100.0)) + 8);
            expectEquals (best.getLatencySamples(), (int) (200.0 / (48000.0 / 44100.0)));
            expectEquals (draft.getLatencySamples(), 22);
            expectEquals (best.getInterpolatorDelaySamples(), (int) std::lround (100.0 / (48000.0 / 44100.0)));
        }

        beginTest ("A 1 kHz sine streamed from 48 kHz to 44.1 kHz in uneven blocks matches the ideal sine after the delay");
        {
            constexpr double from = 48000.0, to = 44100.0, freq = 1000.0;
            ProfessionalResampler r (1, ProfessionalResampler::Quality::Best);
            r.prepare (from, to, 600);
            const int totalIn = 48000;
            std::vector<float> in ((size_t) totalIn);
            for (int i = 0; i < totalIn; ++i)
                in[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / from);

            std::vector<float> out;
            int consumed = 0, blockIndex = 0;
            while (out.size() < 40000)
            {
                const int n = 100 + (blockIndex++ % 5) * 97;
                std::vector<float> chunk ((size_t) n);
                const int used = r.processChannelExact (0, in.data() + consumed, totalIn - consumed, chunk.data(), n);
                expect (used > 0);
                consumed += used;
                out.insert (out.end(), chunk.begin(), chunk.end());
            }

            const int delay = r.getInterpolatorDelaySamples();
            double worst = 0.0;
            for (int i = 1000; i < 39000; ++i)
            {
                const double ideal = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * freq * (i - delay) / to);
                worst = std::max (worst, std::abs ((double) out[(size_t) i] - ideal));
            }
            expectLessThan (worst, 0.02, "deviation from the ideal sine");
        }
    }
};

static ProfessionalResamplerTests professionalResamplerTests;

} // namespace sorvel::tests::professional_resampler
