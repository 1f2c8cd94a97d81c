// The distortion node in an offline batch render run in this process: real
// WAV files through Input → Distortion → Output presets, measured as files.
// Soft and hard clipping lower the crest factor and stay bounded, the bit
// crusher's distortion follows its bit depth, and a broken file in the batch
// fails alone.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLISingleEffectPresetFiles.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/batch/BatchTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/utils/RunMode.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

#include <cmath>
#include <optional>

namespace sorvel::tests
{

namespace
{
constexpr double offlineDistortionRate = 44100.0;

/** 440 Hz at 44.1 kHz repeats exactly every 2205 samples (22 cycles), so a
    window of whole repeats makes sine, cosine and DC orthogonal. */
constexpr int offlineDistortionRepeat = 2205;

/** Crest factor (peak over RMS) of every channel together; 0 for silence. */
float offlineDistortionCrestFactor (const juce::AudioBuffer<float>& b, int from)
{
    double squares = 0.0;
    float peak = 0.0f;
    const int n = b.getNumSamples() - from;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < b.getNumSamples(); ++i)
        {
            squares += (double) b.getSample (c, i) * b.getSample (c, i);
            peak = std::max (peak, std::abs (b.getSample (c, i)));
        }
    const double rms = n > 0 ? std::sqrt (squares / (n * b.getNumChannels())) : 0.0;
    return rms > 1.0e-4 ? (float) (peak / rms) : 0.0f;
}

/** Everything in channel 0 that is not the 440 Hz fundamental (nor DC),
    in dB against the fundamental: the distortion plus noise, measured over
    whole repeats from sample from on. */
double offlineDistortionResidualDb (const juce::AudioBuffer<float>& b, int from)
{
    const int n = ((b.getNumSamples() - from) / offlineDistortionRepeat) * offlineDistortionRepeat;
    if (n <= 0)
        return 0.0;

    const auto* x = b.getReadPointer (0) + from;
    double s = 0.0, c = 0.0, mean = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double p = juce::MathConstants<double>::twoPi * 440.0 * (from + i) / offlineDistortionRate;
        s += x[i] * std::sin (p);
        c += x[i] * std::cos (p);
        mean += x[i];
    }
    s *= 2.0 / n;
    c *= 2.0 / n;
    mean /= n;

    double residual = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double p = juce::MathConstants<double>::twoPi * 440.0 * (from + i) / offlineDistortionRate;
        const double e = x[i] - mean - s * std::sin (p) - c * std::cos (p);
        residual += e * e;
    }
    const double fundamentalRms = std::sqrt ((s * s + c * c) / 2.0);
    return 20.0 * std::log10 (std::sqrt (residual / n) / juce::jmax (fundamentalRms, 1.0e-12) + 1.0e-12);
}
} // namespace

class DistortionOfflineRenderBasicTests : public SorvelUnitTest
{
public:
    DistortionOfflineRenderBasicTests() : SorvelUnitTest ("Distortion Offline Render Basic", "Integration/Distortion") {}

    void runTest() override
    {
        if (! isHeadlessRunEnvironment())
        {
            markSkipped ("Distortion offline renders", "the offline render runs in the headless pass");
            return;
        }

        engine = TestEngineManager::getSharedEngine();
        beginTest ("The shared engine is available");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        ScopedTestFolder folder ("DistortionOfflineTests");
        root = folder.folder;

        clippingCases();
        bitCrusherFollowsBitDepth();
        brokenFileFailsAlone();
    }

private:
    /** One preset over one input in its own folders; the one output read
        back, or nothing (with the reason expected). */
    std::optional<juce::AudioBuffer<float>> renderOne (const juce::String& name, const juce::File& input,
                                                       const std::vector<std::pair<juce::String, float>>& parameters)
    {
        return renderPreset (name, input, CLITestHelpers::createSingleEffectPreset (root.getChildFile (name + "_preset"), "Distortion",
                                                                                    parameters, name + ".sorvelfx"));
    }

    std::optional<juce::AudioBuffer<float>> renderPreset (const juce::String& name, const juce::File& input, const juce::File& preset)
    {
        expect (preset.existsAsFile(), "the preset " + name + " should be saved");
        const auto out = root.getChildFile (name + "_out");
        const auto results = run (input, preset, out);

        expectEquals (results.failedFiles, 0, name + ": " + results.errors.joinIntoString ("; "));
        expectEquals (results.successfulFiles, 1, name + ": " + results.errors.joinIntoString ("; "));
        const auto outputs = out.findChildFiles (juce::File::findFiles, false, "*.wav");
        expectEquals (outputs.size(), 1, name + ": one output file");
        if (outputs.size() != 1)
            return std::nullopt;

        auto read = CLITestHelpers::readAudioFile (outputs[0]);
        expect (read.has_value(), name + ": the output reads back");
        return read;
    }

    sorvel::ProcessingResults run (const juce::File& input, const juce::File& preset, const juce::File& out)
    {
        auto options = batchfixtures::commandLineOptions (input, preset);
        options.outputDirectory = out;
        options.maxThreads = 1;
        HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
        return processor.executeProcessing (options);
    }

    juce::File tone (const juce::String& name, float amplitude)
    {
        const auto file = CLITestHelpers::createTestWavFile (root.getChildFile (name + "_in"), name + ".wav", 440.0, amplitude, 0.5,
                                                             offlineDistortionRate, 2, 24);
        expect (file.existsAsFile(), "the input " + name + " should be written");
        return file;
    }

    void clippingCases()
    {
        struct ClipCase { const char* test; const char* name; int mode; float drive, amplitude; };
        const ClipCase cases[] = {
            { "Soft Clip at drive 8 saturates the peaks: lower crest factor, bounded, full length", "softclip", 0, 8.0f, 0.7f },
            { "Hard Clip at drive 10 flattens the waveform: lower crest factor, bounded, full length", "hardclip", 1, 10.0f, 0.8f },
        };

        for (const auto& c : cases)
        {
            beginTest (c.test);
            const auto input = tone (c.name, c.amplitude);
            const auto in = CLITestHelpers::readAudioFile (input);
            const auto out = renderOne (c.name, input, { { "mode", (float) c.mode }, { "drive", c.drive }, { "preGain", 0.0f }, { "postGain", 0.0f } });
            if (! out || ! in)
                continue;

            expectEquals (out->getNumSamples(), in->getNumSamples(), "the output keeps the input's length");
            const float inCrest = offlineDistortionCrestFactor (*in, 4410), outCrest = offlineDistortionCrestFactor (*out, 4410);
            expectLessThan (outCrest, inCrest - 0.1f, "crest factor in " + juce::String (inCrest, 4) + ", out " + juce::String (outCrest, 4));
            expectLessOrEqual (out->getMagnitude (0, out->getNumSamples()), 1.01f, "the output stays bounded");
            expectGreaterThan (offlineDistortionResidualDb (*out, 4410), -40.0, "harmonics are added");
        }
    }

    void bitCrusherFollowsBitDepth()
    {
        beginTest ("Bitcrusher: 4 bits distort about 24 dB more than 8 bits (6 dB a bit), far above a clean path");
        const auto input = tone ("bitcrush", 0.6f);
        double residual[2] {};
        int k = 0;
        for (float bits : { 4.0f, 8.0f })
        {
            // No drive and no rate reduction: what remains is the quantisation.
            const auto out = renderOne ("bitcrush_" + juce::String ((int) bits), input,
                                        { { "mode", 3.0f }, { "drive", 1.0f }, { "bitDepth", bits }, { "sampleRateReduction", 0.0f } });
            residual[k++] = out ? offlineDistortionResidualDb (*out, 4410) : 0.0;
        }
        logMessage ("residual at 4 bits " + juce::String (residual[0], 1) + " dB, at 8 bits " + juce::String (residual[1], 1) + " dB");
        expectGreaterThan (residual[0], -40.0, "4 bits are audibly quantised");
        expectWithinAbsoluteError (residual[0] - residual[1], 24.0, 6.0, "four bits more, about 24 dB less distortion");
    }

    void brokenFileFailsAlone()
    {
        beginTest ("A broken file beside a good one: one failure, one distorted output, exit code 1");
        const auto inputs = root.getChildFile ("mixed_in");
        inputs.createDirectory();
        expect (inputs.getChildFile ("a_corrupted.wav").replaceWithText ("INVALID_HEADER_DATA"));
        const auto good = CLITestHelpers::createTestWavFile (inputs, "b_tone.wav", 440.0, 0.7f, 0.5, offlineDistortionRate, 2, 24);
        const auto preset = CLITestHelpers::createSingleEffectPreset (root.getChildFile ("mixed_preset"), "Distortion",
                                                                      { { "mode", 1.0f }, { "drive", 10.0f } }, "mixed.sorvelfx");
        const auto out = root.getChildFile ("mixed_out");
        const auto results = run (inputs, preset, out);

        expectEquals (results.totalFiles, 2);
        expectEquals (results.failedFiles, 1, results.errors.joinIntoString ("; "));
        expectEquals (results.successfulFiles, 1, results.errors.joinIntoString ("; "));
        expectEquals (results.cancelledFiles, 0);
        expectEquals ((int) results.terminationCause, (int) TerminationCause::Completed);
        expectEquals (computeCliExitCode (results, false), 1, "a failed file gives exit code 1");

        expect (! out.getChildFile ("a_corrupted.wav").exists(), "nothing is written for the broken file");
        const auto written = CLITestHelpers::readAudioFile (out.getChildFile ("b_tone.wav"));
        const auto source = CLITestHelpers::readAudioFile (good);
        expect (written.has_value() && source.has_value(), "the good file is rendered");
        if (written && source)
            expectLessThan (offlineDistortionCrestFactor (*written, 4410), offlineDistortionCrestFactor (*source, 4410) - 0.1f,
                            "the good file is distorted");
    }

    audioengine::Engine* engine = nullptr;
    juce::File root;
};

static DistortionOfflineRenderBasicTests distortionOfflineRenderBasicTests;

} // namespace sorvel::tests
