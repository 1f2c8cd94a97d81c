#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/LoudnessMeter.h>
#include <sorvel_core/utils/PostRenderProcessor.h>

#include <cmath>
#include <limits>

namespace sorvel::tests
{

namespace
{
juce::AudioBuffer<float> postRenderSine (int channels, int n, double fs, float peak)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs));
    return b;
}

PostRenderProcessor::Options postRenderOptions (int type, float target, double fs = 48000.0)
{
    PostRenderProcessor::Options o;
    o.normalizationType = type;
    o.normalizationTarget = target;
    o.sampleRate = fs;
    return o;
}
} // namespace

class PostRenderProcessorTests : public SorvelUnitTest
{
public:
    PostRenderProcessorTests() : SorvelUnitTest ("PostRenderProcessor", "Utils/PostRenderProcessor") {}

    void runTest() override
    {
        beginTest ("normalisation gains and their ceilings");
        {
            const auto half = postRenderSine (2, 48000, 48000.0, 0.5f);
            juce::AudioBuffer<float> silent (2, 48000), tiny (1, 100);
            silent.clear();
            tiny.clear();
            tiny.setSample (0, 0, 1.0e-6f);

            struct Case { const char* label; const juce::AudioBuffer<float>* buffer; int type; float target; float want; };
            const Case cases[] {
                { "none is unity", &half, 0, -6.0f, 1.0f },
                { "unknown type is unity", &half, 7, -6.0f, 1.0f },
                { "peak 0.5 to -6 dBFS", &half, 1, -6.0f, std::pow (10.0f, -0.3f) / 0.5f },
                { "peak of silence is unity", &silent, 1, -6.0f, 1.0f },
                { "peak of a very quiet buffer stops at +60 dB", &tiny, 1, 0.0f, 1000.0f },
                { "RMS of silence stops at +60 dB", &silent, 2, -18.0f, 1000.0f },
                { "LUFS of silence stops at +60 dB", &silent, 3, -23.0f, 1000.0f },
                { "RMS of a sine of RMS 0.5/sqrt2", &half, 2, -20.0f, std::pow (10.0f, (-20.0f - 20.0f * std::log10 (0.5f / std::sqrt (2.0f))) / 20.0f) },
            };
            for (const auto& c : cases)
            {
                const float gain = PostRenderProcessor::calculateNormalizationGain (*c.buffer, postRenderOptions (c.type, c.target));
                expect (std::isfinite (gain), juce::String (c.label) + ": finite");
                expectWithinAbsoluteError (gain, c.want, c.want * 1.0e-3f, c.label);
            }
            expectEquals (PostRenderProcessor::gainFromLevelDifference (0.0f, -std::numeric_limits<float>::infinity()), 1.0f);
            expectEquals (PostRenderProcessor::gainFromLevelDifference (-100.0f, 0.0f), 0.001f);
        }

        beginTest ("LUFS gain measures through the BS.1770 layout: a 5.1 LFE is not loudness");
        {
            // 1 kHz at peak 0.1 on both fronts reads -20 LUFS; adding a loud LFE must not change the gain.
            juce::AudioBuffer<float> surround (6, 5 * 48000);
            surround.clear();
            const auto tone = postRenderSine (1, 5 * 48000, 48000.0, 0.1f);
            surround.copyFrom (0, 0, tone, 0, 0, tone.getNumSamples());
            surround.copyFrom (1, 0, tone, 0, 0, tone.getNumSamples());
            const float withoutLfe = PostRenderProcessor::calculateNormalizationGain (surround, postRenderOptions (3, -23.0f));
            surround.copyFrom (3, 0, tone, 0, 0, tone.getNumSamples());
            surround.applyGain (3, 0, tone.getNumSamples(), 5.0f);
            const float withLfe = PostRenderProcessor::calculateNormalizationGain (surround, postRenderOptions (3, -23.0f));
            expectWithinAbsoluteError (20.0f * std::log10 (withoutLfe), -3.0f, 0.1f);
            expectEquals (withLfe, withoutLfe);
        }

        beginTest ("limiter: at most 0.99, linked, clean audio and the first sample untouched, recovery");
        {
            juce::AudioBuffer<float> b (6, 48000);
            for (int c = 0; c < 6; ++c)
                juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.3f * (float) (c + 1) / 6.0f, 48000);
            b.setSample (5, 1000, 2.0f); // a transient on one channel only
            b.setSample (0, 1000, 2.0f * 0.05f);
            const float ratioBefore = b.getSample (2, 20000) / b.getSample (5, 20000);
            expect (PostRenderProcessor::applyLimiter (b, 48000.0, nullptr));
            expectLessOrEqual (b.getMagnitude (0, 48000), 0.99f);
            expectEquals (b.getSample (5, 0), 0.3f, "first sample of clean audio not attenuated");
            expectLessThan (b.getSample (2, 1000), 0.15f * 0.99f, "linked: the quiet channel is turned down too");
            expectWithinAbsoluteError (b.getSample (5, 47999), 0.3f, 0.003f, "recovered after the 50 ms release");
            expectWithinAbsoluteError (b.getSample (2, 20000) / b.getSample (5, 20000), ratioBefore, 1.0e-5f);

            juce::AudioBuffer<float> atThreshold (2, 1000);
            juce::FloatVectorOperations::fill (atThreshold.getWritePointer (0), 0.99f, 1000);
            juce::FloatVectorOperations::fill (atThreshold.getWritePointer (1), -0.5f, 1000);
            PostRenderProcessor::applyLimiter (atThreshold, 48000.0, nullptr);
            expectEquals (atThreshold.getSample (0, 500), 0.99f, "exactly 0.99 passes unchanged");
            expectEquals (atThreshold.getSample (1, 500), -0.5f);
        }

        beginTest ("TPDF dither: seeded is deterministic, seed 0 continues, 32 bits untouched");
        {
            auto dithered = [] (int bits, juce::uint32 seed)
            {
                juce::AudioBuffer<float> b (2, 256);
                b.clear();
                PostRenderProcessor::applyTpdfDither (b, bits, seed);
                return b;
            };
            auto same = [] (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (x.getSample (c, i) != y.getSample (c, i))
                            return false;
                return true;
            };
            const auto a = dithered (16, 42), b = dithered (16, 42);
            expect (same (a, b), "a fixed seed repeats");
            expectGreaterThan (a.getMagnitude (0, 256), 0.0f);
            expectLessOrEqual (a.getMagnitude (0, 256), 1.0f / 32768.0f);
            expect (! same (dithered (16, 0), dithered (16, 0)), "seed 0 keeps running");
            expectEquals (dithered (32, 42).getMagnitude (0, 256), 0.0f);

            // Block by block with one generator equals the whole buffer at once.
            juce::Random whole (7), pieces (7);
            juce::AudioBuffer<float> full (2, 256), part (2, 128), rest (2, 128);
            full.clear(); part.clear(); rest.clear();
            PostRenderProcessor::applyTpdfDither (full, 16, whole);
            PostRenderProcessor::applyTpdfDither (part, 16, pieces);
            PostRenderProcessor::applyTpdfDither (rest, 16, pieces);
            expectEquals (full.getSample (1, 200), rest.getSample (1, 72));
        }

        beginTest ("processAndWriteToFile writes a mono file of 0.5 L + 0.5 R; cancelling leaves no file");
        {
            ScopedTestFolder folder ("PostRenderProcessor");
            juce::WavAudioFormat wav;
            juce::AudioBuffer<float> stereo (2, 4800);
            juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 0.5f, 4800);
            juce::FloatVectorOperations::fill (stereo.getWritePointer (1), 0.25f, 4800);

            auto options = postRenderOptions (0, 0.0f);
            options.outputChannels = 1;
            options.bitDepth = 32;
            juce::StringArray stages;
            options.progressCallback = [&stages] (float, const juce::String& stage) { stages.addIfNotAlreadyThere (stage); };
            const auto target = folder.child ("mono.wav");
            juce::String error;
            expect (PostRenderProcessor::processAndWriteToFile (stereo, target, &wav, {}, options, error), error);
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (target), true));
            expect (reader != nullptr, "Should be able to read output file");
            if (reader != nullptr)
            {
                expectEquals ((int) reader->numChannels, 1);
                juce::AudioBuffer<float> back (1, 4800);
                reader->read (&back, 0, 4800, 0, true, false);
                expectWithinAbsoluteError (back.getSample (0, 100), 0.375f, 1.0e-6f);
            }
            expect (stages.contains ("Converting channels") && stages.contains ("Writing file"));

            for (int cancelAt : { 1, 3 })
            {
                int polls = 0;
                auto cancelling = postRenderOptions (3, -23.0f);
                cancelling.shouldCancel = [&polls, cancelAt] { return ++polls >= cancelAt; };
                const auto cancelled = folder.child ("cancelled" + juce::String (cancelAt) + ".wav");
                auto copy = postRenderSine (2, 48000, 48000.0, 0.5f);
                juce::String why;
                expect (! PostRenderProcessor::processAndWriteToFile (copy, cancelled, &wav, {}, cancelling, why));
                expectEquals (why, juce::String ("Cancelled"));
                expect (! cancelled.exists());
                expectEquals (folder.get().getNumberOfChildFiles (juce::File::findFiles), 1, "nothing but the first output left");
            }
        }
    }
};

static PostRenderProcessorTests postRenderProcessorTests;

} // namespace sorvel::tests
