#pragma once

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLINodeRenderCases.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel::tests
{

/**
    Base of the effect suites that render through the real executable in
    batch mode: a folder per case under the suite's scoped folder, one render
    of an input with a preset into an output folder, and level measurements
    of the written file made here, independently of the effect's code.
*/
class CLIEffectRenderCase : public SorvelUnitTest
{
public:
    using SorvelUnitTest::SorvelUnitTest;

protected:
    /** The suite's folder for one run; set by runTest, reset at its end. */
    std::unique_ptr<CLITestHelpers::ScopedCaseFolder> cases;

    juce::File caseFolder (const juce::String& name) const { return cases->makeUniqueChild (name); }

    /** A stereo 24-bit WAV of samples (channel 0 and 1 alike) from sample (n). */
    juce::File writeInput (const juce::String& name, double rate, int samples, const std::function<float (int)>& sample)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        for (int i = 0; i < samples; ++i)
            buffer.setSample (0, i, sample (i));
        buffer.copyFrom (1, 0, buffer, 0, 0, samples);

        const auto file = caseFolder (name).getChildFile ("input.wav");
        expect (CLITestHelpers::writeAudioFile (file, buffer, rate, 24), "Failed to create input file");
        return file;
    }

    /** Renders into a fresh output folder; the one WAV written, or an empty
        file when the run failed or did not write exactly one (recorded as a
        failure, with the child's output logged). */
    juce::File renderToFile (const juce::File& input, const juce::File& preset, const juce::String& what)
    {
        expect (preset.existsAsFile(), "Failed to create preset file: " + what);
        const auto out = caseFolder (what + "_out");
        const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 90000);
        return CLITestHelpers::expectSingleOutput (*this, r, out, what) ? CLITestHelpers::listOutputWavs (out)[0] : juce::File();
    }

    /** renderToFile read back; nothing when it gave no file. */
    std::optional<juce::AudioBuffer<float>> renderOne (const juce::File& input, const juce::File& preset, const juce::String& what)
    {
        const auto file = renderToFile (input, preset, what);
        if (file == juce::File())
            return std::nullopt;
        return CLITestHelpers::readAudioFile (file);
    }

    /** RMS in dB over both channels of [fromSeconds, toSeconds). */
    static double rmsDbInRange (const juce::AudioBuffer<float>& b, double rate, double fromSeconds, double toSeconds)
    {
        const int from = juce::jlimit (0, b.getNumSamples(), (int) (fromSeconds * rate));
        const int to = juce::jlimit (from, b.getNumSamples(), (int) (toSeconds * rate));
        double sum = 0.0;

        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = from; i < to; ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);

        const auto count = (double) (to - from) * b.getNumChannels();
        return count > 0.0 && sum > 0.0 ? 10.0 * std::log10 (sum / count) : -100.0;
    }
};

} // namespace sorvel::tests
