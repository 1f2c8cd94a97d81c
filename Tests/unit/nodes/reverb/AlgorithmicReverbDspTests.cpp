// The two reverb engines on their own: lengths and taps at their reference
// rates, the shelf and damping coefficients, modulation off, the room-type
// clamp, and a NaN that must not stick in the loops.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/reverb/DattorroPlateEngine.h>
#include <sorvel_core/Models/SorvelNodes/reverb/FDNReverbEngine.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sorvel::tests
{
using SorvelNodes::DattorroPlateEngine;
using SorvelNodes::FDNReverbEngine;

namespace reverb_dsp_tests
{
    /** Processes `blocks` blocks of 512 with an impulse at the start of the
        first; true when every output sample stayed finite. */
    bool reverbDspRunImpulse (SorvelNodes::ReverbEngine& engine, int blocks, float first = 1.0f, double* lastBlockEnergy = nullptr)
    {
        std::vector<float> l (512), r (512);
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            if (b == 0)
                l[0] = r[0] = first;
            engine.process (l.data(), r.data(), 512);
            double e = 0.0;
            for (int i = 0; i < 512; ++i)
            {
                finite = finite && std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]);
                e += (double) l[(size_t) i] * l[(size_t) i] + (double) r[(size_t) i] * r[(size_t) i];
            }
            if (lastBlockEnergy != nullptr)
                *lastBlockEnergy = e;
        }
        return finite;
    }
} // namespace reverb_dsp_tests

class AlgorithmicReverbDspTests : public SorvelUnitTest
{
public:
    AlgorithmicReverbDspTests() : SorvelUnitTest ("Algorithmic Reverb DSP Tests", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("Hall lines are 2003 … 7993 samples at 44.1 kHz and exactly twice that at 88.2 kHz");
        {
            const float hall[8] = { 2003, 2741, 3407, 4177, 5003, 5801, 6607, 7993 };
            for (double rate : { 44100.0, 88200.0 })
            {
                FDNReverbEngine engine;
                engine.prepare (rate, 512);
                const float factor = (float) (rate / 44100.0);
                for (int i = 0; i < 8; ++i)
                    expectEquals (engine.getLineLength (i), hall[i] * factor, "line " + juce::String (i) + " at " + juce::String (rate));
            }
        }

        beginTest ("At 29761 Hz the plate's lengths and taps are the published values");
        {
            DattorroPlateEngine plate;
            plate.prepare (DattorroPlateEngine::referenceRate, 512);
            const int lengths[8] = { 672, 4453, 1800, 3720, 908, 4217, 2656, 3163 };
            const float taps[14] = { 266, 2974, 1913, 1996, 1990, 187, 1066, 353, 3627, 1228, 2673, 2111, 335, 121 };
            for (int i = 0; i < 8; ++i)
                expectEquals (plate.getTankLengths()[(size_t) i], lengths[i]);
            for (int i = 0; i < 14; ++i)
                expectEquals (plate.getOutputTaps()[(size_t) i], taps[i]);
            expectEquals (plate.getLoopLength(), 10645.0f);
            expectWithinAbsoluteError (plate.getBandwidth(), 0.9995f, 0.0001f);
        }

        beginTest ("The plate's gain per stage rings for the decay time: 10^(-1.5 x loop / (rate x T))");
        {
            DattorroPlateEngine before;
            before.setDecayTime (2.0f);
            expectEquals (before.getDecayGainTarget(), 0.5f, "before the first prepare");
            expectEquals (before.getDecayDiffusion2(), 0.5f);

            struct Case { double rate; float seconds; float loop; };
            for (const Case c : { Case { 29761.0, 2.0f, 10645.0f }, Case { 44100.0, 2.0f, 15773.0f }, Case { 44100.0, 20.0f, 15773.0f },
                                  Case { 44100.0, 0.1f, 15773.0f } })
            {
                DattorroPlateEngine plate;
                plate.prepare (c.rate, 512);
                plate.setDecayTime (c.seconds);
                expectEquals (plate.getLoopLength(), c.loop);
                const double g = juce::jlimit (0.0, 0.98, std::pow (10.0, -1.5 * c.loop / (c.rate * c.seconds)));
                expectWithinAbsoluteError ((double) plate.getDecayGainTarget(), g, 1.0e-5);
                expectWithinAbsoluteError ((double) plate.getDecayDiffusion2(), juce::jlimit (0.25, 0.5, g + 0.15), 1.0e-5);
            }
        }

        beginTest ("Bass decay 1: the FDN's shelves are plain gains and the plate's the identity");
        {
            FDNReverbEngine fdn;
            fdn.prepare (48000.0, 512);
            fdn.setBassDecay (1.0f);
            reverb_dsp_tests::reverbDspRunImpulse (fdn, 1);
            for (int i = 0; i < 8; ++i)
            {
                const auto& s = fdn.getLineShelf (i);
                expect (s.b1 == 0.0f && s.a1 == 0.0f, "line " + juce::String (i));
                expect (s.b0 > 0.0f && s.b0 <= 0.997f);
            }

            DattorroPlateEngine plate;
            plate.prepare (48000.0, 512);
            plate.setDecayTime (2.0f);
            reverb_dsp_tests::reverbDspRunImpulse (plate, 1);
            expect (plate.getLeftShelf().b0 == 1.0f && plate.getLeftShelf().b1 == 0.0f && plate.getLeftShelf().a1 == 0.0f);

            fdn.setBassDecay (2.0f);
            fdn.snapParameters();
            reverb_dsp_tests::reverbDspRunImpulse (fdn, 1);
            expect (fdn.getLineShelf (0).a1 > 0.0f, "bass decay 2 makes a real shelf");
        }

        beginTest ("Damping 0 runs no low-pass; damping 1 cuts at 3000 Hz (Hall) or 2000 Hz (Room, Chamber); plate d = 0.15");
        {
            struct Case { int algorithm; double cutoff; };
            for (const Case c : { Case { 0, 3000.0 }, Case { 1, 2000.0 }, Case { 2, 2000.0 } })
            {
                FDNReverbEngine fdn;
                fdn.prepare (48000.0, 512);
                fdn.setAlgorithm (c.algorithm);
                fdn.setDamping (0.0f);
                fdn.snapParameters();
                reverb_dsp_tests::reverbDspRunImpulse (fdn, 1);
                expectEquals (fdn.getDampingCoefficient (3), 0.0f);

                fdn.setDamping (1.0f);
                fdn.snapParameters();
                reverb_dsp_tests::reverbDspRunImpulse (fdn, 1);
                const double r = std::exp (-2.0 * juce::MathConstants<double>::pi * c.cutoff / 48000.0);
                expectWithinAbsoluteError ((double) fdn.getDampingCoefficient (3), r, 1.0e-6);
            }

            DattorroPlateEngine plate;
            plate.setDamping (0.0f);
            expectEquals (plate.getDampingTarget(), 1.0f);
            plate.setDamping (1.0f);
            expectWithinAbsoluteError (plate.getDampingTarget(), 0.15f, 1.0e-6f);
        }

        beginTest ("Modulation 0 reads the unmodulated lengths; the plate never reads below 1 sample");
        {
            FDNReverbEngine fdn;
            fdn.prepare (48000.0, 512);
            fdn.setModulation (0.0f);
            reverb_dsp_tests::reverbDspRunImpulse (fdn, 3);
            for (int i = 0; i < 8; ++i)
                expectEquals (fdn.currentLineDelay (i, 0.0f), fdn.getLineLength (i));
            expect (fdn.currentLineDelay (0, 1.0f * fdn.getModulationDepthSamples()) != fdn.getLineLength (0)
                        || fdn.currentLineDelay (1, fdn.getModulationDepthSamples()) != fdn.getLineLength (1),
                    "with modulation some line moves");

            DattorroPlateEngine plate;
            plate.prepare (48000.0, 512);
            reverb_dsp_tests::reverbDspRunImpulse (plate, 3);
            expectEquals (plate.currentModulatedDelay (true, 0.0f), (float) plate.getTankLengths()[0]);
            expectEquals (plate.currentModulatedDelay (false, 0.0f), (float) plate.getTankLengths()[4]);
            expect (plate.currentModulatedDelay (true, 1.0f) >= 1.0f && plate.currentModulatedDelay (false, 1.0f) >= 1.0f);
        }

        beginTest ("setAlgorithm(5) selects Chamber; the current index changes nothing");
        {
            FDNReverbEngine fdn;
            fdn.prepare (44100.0, 512);
            fdn.setAlgorithm (5);
            expectEquals (fdn.getAlgorithm(), 2);
            expectEquals (fdn.getLineLength (0), 809.0f);
            fdn.setAlgorithm (-3);
            expectEquals (fdn.getAlgorithm(), 0);
            expectEquals (fdn.getLineLength (0), 2003.0f);
        }

        beginTest ("One NaN input sample leaves the output and the tail finite, for both engines");
        {
            FDNReverbEngine fdn;
            DattorroPlateEngine plate;
            for (SorvelNodes::ReverbEngine* e : { static_cast<SorvelNodes::ReverbEngine*> (&fdn), static_cast<SorvelNodes::ReverbEngine*> (&plate) })
            {
                e->prepare (48000.0, 512);
                e->setDecayTime (2.0f);
                expect (reverb_dsp_tests::reverbDspRunImpulse (*e, 4, std::numeric_limits<float>::quiet_NaN()), "NaN reached the output");
                double energy = -1.0;
                expect (reverb_dsp_tests::reverbDspRunImpulse (*e, 40, 1.0f, &energy), "tail not finite after a NaN");
                expect (energy > 0.0, "the engine still rings after a NaN");
            }
        }

        beginTest ("An impulse decays for extreme settings (longest decay, bass decay 2.5, no damping)");
        {
            FDNReverbEngine fdn;
            DattorroPlateEngine plate;
            for (SorvelNodes::ReverbEngine* e : { static_cast<SorvelNodes::ReverbEngine*> (&fdn), static_cast<SorvelNodes::ReverbEngine*> (&plate) })
            {
                e->prepare (48000.0, 512);
                e->setDecayTime (20.0f);
                e->setBassDecay (2.5f);
                e->setDamping (0.0f);
                e->snapParameters();
                double early = 0.0, late = 0.0;
                expect (reverb_dsp_tests::reverbDspRunImpulse (*e, 20, 1.0f, &early));
                expect (reverb_dsp_tests::reverbDspRunImpulse (*e, 400, 0.0f, &late));
                expect (late < early, "the tail grows");
            }
        }
    }
};

static AlgorithmicReverbDspTests algorithmicReverbDspTests;

} // namespace sorvel::tests
