// The pitch shifter through the real executable in batch mode: octaves up
// and down measured on the written file after the render compensated the
// latency, hostile inputs, a channel count the time-stretcher cannot carry
// failing the render with the node named, and the preset read back into a
// graph.

#include "CLI/CLIDynamicsPresetFiles.h"
#include "CLI/CLIEffectRenderCase.h"

#include <sorvel_engine_bridge/Models/SorvelNodes/pitch/SorvelPitchShiftNode.h>

#include <limits>

namespace sorvel::tests
{

class PitchShiftNodeCLITests : public CLIEffectRenderCase
{
public:
    PitchShiftNodeCLITests() : CLIEffectRenderCase ("PitchShift Node CLI Tests", "Integration/CLI") {}

    static constexpr double rate = 48000.0;

    void runTest() override
    {
        cases = std::make_unique<CLITestHelpers::ScopedCaseFolder> ("pitchshift_node_cli");

        if (CLITestHelpers::renderPathConnectedOrSkip (*this, "Pitch shift renders"))
        {
            octaves();
            hostileInputs();
            widestShiftable();
            tooManyChannels();
        }

        roundTrip();
        cases.reset();
    }

private:
    /** Frequency of channel 0 over [from, to) seconds from its upward zero crossings. */
    static double frequencyOf (const juce::AudioBuffer<float>& b, double fromSeconds, double toSeconds)
    {
        const auto* x = b.getReadPointer (0);
        const int to = juce::jmin (b.getNumSamples(), (int) (toSeconds * rate));
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = juce::jmax (1, (int) (fromSeconds * rate)); i < to; ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double at = (double) (i - 1) + (double) -x[i - 1] / ((double) x[i] - x[i - 1]);
                if (first < 0.0)
                    first = at;
                else
                    ++crossings;
                last = at;
            }

        return crossings > 0 ? crossings * rate / (last - first) : 0.0;
    }

    static float tone (int n) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) n / rate); }

    void octaves()
    {
        // A fifth up, between the octaves, keeps a shift that is not a
        // doubling or halving honest.
        struct Case { int semitones; double expected; };
        for (auto c : { Case { 12, 880.0 }, Case { -12, 220.0 }, Case { 7, 440.0 * std::pow (2.0, 7.0 / 12.0) } })
        {
            beginTest ("440 Hz shifted by " + juce::String (c.semitones) + " semitones renders at " + juce::String (c.expected, 1) + " Hz");
            const auto input = writeInput ("CLIPitchShift", rate, 96000, tone);
            const auto name = "pitchshift_" + juce::String (c.semitones);
            const auto preset = CLITestHelpers::createPitchShiftPreset (caseFolder (name), c.semitones, 0, name + ".sorvelfx");

            if (auto out = renderOne (input, preset, name))
            {
                expectEquals (out->getNumSamples(), 96000, "the render keeps the input's length");
                expectGreaterThan (rmsDbInRange (*out, rate, 0.5, 1.5), -20.0, "the shifted tone should be heard");
                expectWithinAbsoluteError (frequencyOf (*out, 0.5, 1.5), c.expected, 2.0);
            }
        }
    }

    void hostileInputs()
    {
        const std::vector<CLITestHelpers::HostileInputCase> hostile {
            { "NaN input does not propagate NaN to output", "nan", "nan_input.wav", 44100, std::numeric_limits<float>::quiet_NaN(), false,
              0.0f, 60000, nullptr, "NaN/Inf must not appear in pitch output" },
            { "Denormal input does not crash or hang", "denormal", "denormal_input.wav", 44100, 1.0e-39f, false,
              0.0f, 45000, "Denormal render timed out", "Denormal input produced non-finite output" },
            { "Full-scale input does not produce non-finite output", "fullscale", "fullscale_input.wav", 44100, 1.0f, true,
              5.0f, 60000, nullptr, "Full-scale input produced non-finite output" },
            { "One-sample input renders cleanly", "onesample", "onesample_input.wav", 1, 1.0f, false,
              0.0f, 60000, "One-sample render timed out", "One-sample input produced non-finite output" },
        };
        // The stretcher's overlap-add may rise a little over a full-scale
        // input; it must stay finite and near full scale.
        CLITestHelpers::runHostileInputCases (*this, *cases, "pitch_", hostile,
                                              [this] (const CLITestHelpers::HostileInputCase& h, const juce::String& prefix)
                                              {
                                                  const auto preset = CLITestHelpers::createPitchShiftPreset (caseFolder (prefix), (int) h.presetValue, 0,
                                                                                                              prefix + ".sorvelfx");
                                                  expect (preset.existsAsFile(), "Preset save failed");
                                                  return preset;
                                              },
                                              2.0f, "Full-scale through the pitch shifter rose far over full scale");
    }

    void widestShiftable()
    {
        beginTest ("A file as wide as the pitch node takes renders with every channel shifted");

        constexpr int channels = SorvelNodes::SorvelPitchShiftNode::maxChannels, frames = 96000;
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, tone (i));
        const auto input = caseFolder ("pitch_widest_in").getChildFile ("widest.wav");
        expect (CLITestHelpers::writeAudioFile (input, buffer, rate, 24), "Failed to create input file");

        const auto preset = CLITestHelpers::createPitchShiftPreset (caseFolder ("pitch_widest"), 12, 0, "pitch_widest.sorvelfx", channels);
        const auto out = caseFolder ("pitch_widest_out");
        const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 120000);
        expect (r.succeeded(), r.describeFailure());

        const auto files = out.findChildFiles (juce::File::findFiles, false, "*.wav");
        expectEquals (files.size(), 1);
        if (files.size() != 1)
            return;
        auto rendered = CLITestHelpers::readAudioFile (files[0]);
        expect (rendered.has_value() && rendered->getNumChannels() == channels, "every channel is kept");
        if (! rendered.has_value() || rendered->getNumChannels() != channels)
            return;

        for (int ch = 0; ch < channels; ++ch)
        {
            juce::AudioBuffer<float> one (1, rendered->getNumSamples());
            one.copyFrom (0, 0, *rendered, ch, 0, rendered->getNumSamples());
            expectWithinAbsoluteError (frequencyOf (one, 0.5, 1.5), 880.0, 2.0, "channel " + juce::String (ch) + " is shifted an octave up");
        }
    }

    void tooManyChannels()
    {
        beginTest ("A pitch node on more channels than it can shift fails the render, names the node and writes nothing");

        constexpr int channels = SorvelNodes::SorvelPitchShiftNode::maxChannels + 1, frames = 4800;
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, tone (i));
        const auto input = caseFolder ("pitch_wide_in").getChildFile ("wide.wav");
        expect (CLITestHelpers::writeAudioFile (input, buffer, rate, 24), "Failed to create input file");

        const auto preset = CLITestHelpers::createPitchShiftPreset (caseFolder ("pitch_wide"), 7, 0, "pitch_wide.sorvelfx", channels);
        expect (preset.existsAsFile(), "Preset save failed");

        const auto out = caseFolder ("pitch_wide_out");
        const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 60000);

        expect (r.failedCleanly(), "the render must fail in order, not crash or hang: " + r.describeFailure());
        // The batch's own error line, not just a log line of the node.
        const auto errorLine = r.output.fromFirstOccurrenceOf ("ERROR:", false, false).upToFirstOccurrenceOf ("\n", false, false);
        expect (errorLine.contains ("PitchShift") && errorLine.contains ("16 channels"),
                "the batch's error names the pitch node and why: " + r.output.getLastCharacters (2000));
        expect (out.findChildFiles (juce::File::findFiles, true, "*").isEmpty(), "no output file is left behind");
    }

    void roundTrip()
    {
        beginTest ("Round-trip via preset save/load preserves semitone parameter");

        const auto file = CLITestHelpers::createPitchShiftPreset (caseFolder ("pitch_roundtrip"), 7, -25, "pitch_roundtrip.sorvelfx");
        expect (file.existsAsFile(), "Preset file missing after save");
        if (! file.existsAsFile())
            return;

        auto graph = CLITestHelpers::loadPresetIntoGraph (*this, file, "Should have Input + PitchShift + Output");
        auto* pitch = CLITestHelpers::findFirstNodeOfType<SorvelNodes::SorvelPitchShiftNode> (*graph);
        expect (pitch != nullptr, "Loaded graph missing a SorvelPitchShiftNode");
        if (pitch == nullptr)
            return;

        expectWithinAbsoluteError (pitch->getParameterValue ("pitchShift"), 7.0f, 0.01f);
        expectWithinAbsoluteError (pitch->getParameterValue ("fineTune"), -25.0f, 0.01f);
    }
};

static PitchShiftNodeCLITests pitchShiftNodeCLITests;

} // namespace sorvel::tests
