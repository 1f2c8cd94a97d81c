// The two-pass normalised render through RenderPipelineBuilder::run: a sine
// brought to a loudness target under the true-peak ceiling, a loud target
// that needs the limiter, the re-run of pass 2 when the meter reads above the
// ceiling (and the failure when the re-run still does), and a cancellation
// between the passes. Every case also checks that no staging, scratch or lock
// file is left beside the output.

#include "TestHelpers/RenderLeftovers.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>
#include <sorvel_core/dsp/TruePeakMeter.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_engine_bridge/render/NormalizedTwoPassRender.h>
#include <sorvel_engine_bridge/render/RenderPipelineBuilder.h>

#include <atomic>
#include <cmath>
#include <map>
#include <vector>

namespace sorvel::tests::normalized_streaming_render
{

namespace
{
    constexpr double normRate = 48000.0;

    std::unique_ptr<TestableSorvelNodeGraph> normPassthroughGraph()
    {
        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        const auto input = graph->addNode ("Input", {});
        const auto output = graph->addNode ("Output", {});
        graph->connectNodes (input, 0, output, 0);
        return graph;
    }

    /** Input → effect (parameters as given) → Output in stereo; a multi-output
        effect feeds every one of its first `pins` outputs into the Output, so
        the bands sum there. */
    std::unique_ptr<TestableSorvelNodeGraph> normEffectGraph (const juce::String& type, const std::map<juce::String, float>& values, int pins)
    {
        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        const auto input = graph->addNode ("Input", {});
        const auto effect = graph->addNode (type, {});
        const auto output = graph->addNode ("Output", {});
        if (auto* node = graph->getAudioNode (effect))
            for (const auto& [id, value] : values)
                node->setParameterValue (id, value);
        for (int channel : { 0, 1 })
        {
            graph->connectNodes (input, channel, effect, channel, -1);
            for (int pin = 0; pin < pins; ++pin)
                graph->connectNodes (effect, channel, output, channel, pins > 1 ? pin : -1);
        }
        graph->setActiveOutputNode (output);
        return graph;
    }

    juce::AudioBuffer<float> normSine (int channels, int frames, double frequency, float peak)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                b.setSample (c, i, peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / normRate));
        return b;
    }

    /** Pink-ish noise (three one-pole bands of white noise), scaled to an RMS. */
    juce::AudioBuffer<float> normNoise (int channels, int frames, float rms)
    {
        juce::AudioBuffer<float> b (channels, frames);
        juce::Random random (777);
        for (int c = 0; c < channels; ++c)
        {
            float a = 0.0f, d = 0.0f, e = 0.0f;
            for (int i = 0; i < frames; ++i)
            {
                const float w = random.nextFloat() * 2.0f - 1.0f;
                a = 0.997f * a + 0.03f * w;
                d = 0.96f * d + 0.1f * w;
                e = 0.5f * e + 0.3f * w;
                b.setSample (c, i, a + d + e + 0.1f * w);
            }
            b.applyGain (c, 0, frames, rms / juce::jmax (1.0e-9f, b.getRMSLevel (c, 0, frames)));
        }
        return b;
    }

    RenderPipelineInputs normInputs (IRenderPipelineGraph& graph, const juce::File& source, const juce::File& destination,
                                     int normalizationType, float target)
    {
        RenderPipelineInputs in;
        in.processingGraph = &graph;
        in.sourceFile = source;
        in.outputFile = destination;
        in.outputDirectory = destination.getParentDirectory();
        in.renderSettings.enableDithering = false;
        in.renderSettings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float;
        in.renderSettings.normalizationType = normalizationType;
        in.renderSettings.targetLoudness = target;
        in.bitsPerSample = 32;
        in.outputFormat = findAudioFormatForFile ("wav");
        return in;
    }

    juce::AudioBuffer<float> normReadAll (const juce::File& file)
    {
        auto reader = createReaderForFile (file);
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    float normIntegratedLoudness (const juce::AudioBuffer<float>& b)
    {
        dsp::StreamingLoudnessAdapter meter;
        meter.prepare (normRate, b.getNumChannels());
        meter.process (b);
        return meter.getIntegratedLoudness();
    }

    double normTruePeakDb (const juce::AudioBuffer<float>& b)
    {
        dsp::TruePeakMeter meter (b.getNumChannels());
        meter.prepare (normRate, b.getNumSamples() + 8, b.getNumChannels());
        meter.process (b);
        return meter.maxPeakDb.load();
    }
}

class NormalizedStreamingRenderTests : public SorvelUnitTest
{
public:
    NormalizedStreamingRenderTests() : SorvelUnitTest ("Normalized Streaming Render", "Integration/RenderLifecycle") {}

    void runTest() override
    {
        const auto folder = createTestTempFileName ("nsr", {});
        folder.createDirectory();
        const auto ceiling = std::pow (10.0f, -1.0f / 20.0f);

        const auto sineSource = folder.getChildFile ("nsr_sine.wav");

        beginTest ("A 1 kHz sine normalised to -23 LUFS: -23 within 0.5 LU, the sine's peak where the target puts it, nothing left beside it");
        {
            expect (writeBufferAsWav (sineSource, normSine (2, (int) normRate * 5, 1000.0, 0.5f), normRate, 24));
            auto graph = normPassthroughGraph();
            const auto destination = folder.getChildFile ("nsr_sine_lufs.wav");
            juce::StringArray statuses;
            auto in = normInputs (*graph, sineSource, destination, 3, -23.0f);
            in.onProgressWithStatus = [&statuses] (float, const juce::String& s) { statuses.addIfNotAlreadyThere (s); };
            const auto result = RenderPipelineBuilder::run (in);
            expect (result.success, "render failed: " + result.errorMessage);
            expectEquals (result.samplesWritten, (juce::int64) normRate * 5);

            const auto out = normReadAll (destination);
            expectEquals (out.getNumSamples(), (int) normRate * 5, "the output keeps the source's length");
            expectWithinAbsoluteError (normIntegratedLoudness (out), -23.0f, 0.5f);
            // A stereo 1 kHz sine reads 20·log10(peak) LUFS (K-weighting is flat there): -23 LUFS is a peak of 10^(-23/20).
            const float expectedPeak = std::pow (10.0f, -23.0f / 20.0f);
            expectWithinAbsoluteError (out.getMagnitude (0, out.getNumSamples()), expectedPeak, expectedPeak * 0.06f);
            expectLessOrEqual (out.getMagnitude (0, out.getNumSamples()), ceiling);
            expect (statuses.contains ("Writing file"), "pass 2 reports its status");
            expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), "files left beside the output");
        }

        beginTest ("Delay, tilt EQ and summed band splitter chains reach -23 LUFS within 0.5 LU under the ceiling");
        {
            struct EffectChain
            {
                const char* type;
                std::map<juce::String, float> values;
                int pins;
                bool linearOnSine;   // the chain only scales a steady 1 kHz sine
            };
            const EffectChain chains[] = {
                { "Delay", { { "delayTime", 0.25f }, { "feedback", 0.5f }, { "mix", 0.5f } }, 1, false },
                { "TiltEQ", { { "tilt", 12.0f }, { "pivot", 300.0f } }, 1, true },
                { "BandSplitter", { { "numBands", 3.0f } }, 3, true },
            };
            for (const auto& chain : chains)
            {
                auto graph = normEffectGraph (chain.type, chain.values, chain.pins);
                const auto destination = folder.getChildFile (juce::String ("nsr_fx_") + chain.type + ".wav");
                const auto result = RenderPipelineBuilder::run (normInputs (*graph, sineSource, destination, 3, -23.0f));
                expect (result.success, juce::String (chain.type) + ": " + result.errorMessage);
                const auto out = normReadAll (destination);
                expectGreaterOrEqual (out.getNumSamples(), (int) normRate * 5, juce::String (chain.type) + ": the source's length at least");
                expectWithinAbsoluteError (normIntegratedLoudness (out), -23.0f, 0.5f, juce::String (chain.type) + ": loudness");
                expectLessOrEqual (out.getMagnitude (0, out.getNumSamples()), ceiling, juce::String (chain.type) + ": largest sample");
                if (chain.linearOnSine)
                {
                    // Still a sine after the settling second: its peak is where -23 LUFS puts a 1 kHz sine.
                    const float expectedPeak = std::pow (10.0f, -23.0f / 20.0f);
                    expectWithinAbsoluteError (out.getMagnitude ((int) normRate, (int) normRate * 3), expectedPeak, expectedPeak * 0.06f,
                                               juce::String (chain.type) + ": peak of the settled sine");
                }
                expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), juce::String (chain.type) + ": files left");
            }
        }

        beginTest ("Noise at -20 dBFS RMS normalised to -6 LUFS: the limiter holds -1.0 dBTP and the loudness does not overshoot");
        {
            const auto source = folder.getChildFile ("nsr_noise.wav");
            expect (writeBufferAsWav (source, normNoise (2, (int) normRate * 5, 0.1f), normRate, 24));
            auto graph = normPassthroughGraph();
            const auto destination = folder.getChildFile ("nsr_noise_lufs.wav");
            const auto result = RenderPipelineBuilder::run (normInputs (*graph, source, destination, 3, -6.0f));
            expect (result.success, "render failed: " + result.errorMessage);
            const auto out = normReadAll (destination);
            expectEquals (out.getNumSamples(), (int) normRate * 5);
            expectLessOrEqual (out.getMagnitude (0, out.getNumSamples()), ceiling, "largest sample");
            expectLessOrEqual (normTruePeakDb (out), -1.0, "true peak of the file");
            expectLessOrEqual (normIntegratedLoudness (out), -6.0f + 0.5f, "loudness");
            expectGreaterThan (normIntegratedLoudness (out), -20.0f, "the gain was applied");
            expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), "files left beside the output");
        }

        beginTest ("Pass 2 above the ceiling runs once more, lower; above it twice fails and writes nothing");
        {
            struct HookCase
            {
                const char* name;
                std::vector<double> readings;   // what the hook answers, call by call
                bool committed;
                const char* errorStart;
                int expectedCalls;
            };
            const HookCase cases[] = {
                { "-0.5 then -1.2", { -0.5, -1.2 }, true, "", 2 },
                { "-0.5 twice", { -0.5, -0.5 }, false, "true-peak ceiling not held: -0.5000 dBTP > -1.0 dBTP", 2 },
                { "gross breach at once", { 1.5 }, false, "true-peak safety clamp gross breach (1.5000 dBTP", 1 },
                { "under the ceiling", { -1.3 }, true, "", 1 },
            };
            int index = 0;
            for (const auto& c : cases)
            {
                auto graph = normPassthroughGraph();
                const auto destination = folder.getChildFile ("nsr_hook_" + juce::String (index++) + ".wav");
                auto in = normInputs (*graph, sineSource, destination, 2, -18.0f);
                std::vector<double> seen;
                in.truePeakCheckHook = [&seen, &c] (double measured)
                {
                    seen.push_back (measured);
                    return c.readings[juce::jmin (seen.size(), c.readings.size()) - 1];
                };
                const auto result = RenderPipelineBuilder::run (in);
                expect (result.success == c.committed, juce::String (c.name) + ": " + result.errorMessage);
                expect (destination.existsAsFile() == c.committed, juce::String (c.name) + ": the output file");
                expectEquals ((int) seen.size(), c.expectedCalls, juce::String (c.name) + ": pass-2 runs");
                if (! c.committed)
                    expect (result.errorMessage.startsWith (c.errorStart), juce::String (c.name) + ": " + result.errorMessage);
                if (seen.size() == 2)
                    // The second run is quieter by the excess plus 0.1 dB: 0.6 dB below the first reading.
                    expectWithinAbsoluteError (seen[1], seen[0] - 0.6, 0.05, juce::String (c.name) + ": the second run's level");
                expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), juce::String (c.name) + ": files left");
            }
        }

        beginTest ("Cancelled between the passes: Cancelled, no output, no scratch file, no lock");
        {
            for (int type : { 1, 3 })
            {
                auto graph = normPassthroughGraph();
                const auto destination = folder.getChildFile ("nsr_cancel_" + juce::String (type) + ".wav");
                auto in = normInputs (*graph, sineSource, destination, type, -14.0f);
                std::atomic<bool> passOneDone { false };
                std::atomic<bool> scratchSeen { false };
                in.onProgressWithStatus = [&] (float p, const juce::String&)
                {
                    if (p <= 0.5f && ! passOneDone.exchange (true))
                        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
                            scratchSeen = scratchSeen || f.getFileName().contains (".rtmp-");
                };
                in.shouldCancel = [&passOneDone] { return passOneDone.load(); };
                const auto result = RenderPipelineBuilder::run (in);
                expect (result.cancelled && ! result.success, result.errorMessage);
                expectEquals (result.errorMessage, juce::String ("Cancelled"));
                expect (scratchSeen.load(), "pass 1 wrote its scratch file beside the output");
                expect (! destination.exists(), "a cancelled render left a file at the destination");
                expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), "files left beside the output");
            }
        }

        beginTest ("Peak normalisation to -1 dB puts the largest sample at -1 dBFS and never meters");
        {
            auto graph = normPassthroughGraph();
            const auto destination = folder.getChildFile ("nsr_peak.wav");
            auto in = normInputs (*graph, sineSource, destination, 1, -1.0f);
            int hookCalls = 0;
            in.truePeakCheckHook = [&hookCalls] (double p) { ++hookCalls; return p; };
            const auto result = RenderPipelineBuilder::run (in);
            expect (result.success, result.errorMessage);
            const auto out = normReadAll (destination);
            expectWithinAbsoluteError (out.getMagnitude (0, out.getNumSamples()), ceiling, 1.0e-4f);
            expectEquals (hookCalls, 0);
        }

        folder.deleteRecursively();
    }
};

static NormalizedStreamingRenderTests normalizedStreamingRenderTests;

} // namespace sorvel::tests::normalized_streaming_render
