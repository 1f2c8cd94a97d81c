#pragma once

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <cmath>
#include <functional>
#include <optional>

namespace sorvel::tests
{

/**
    Base of the effect suites that render through the real executable in
    batch mode: a folder per case under the suite's root, one render of an
    input with a preset into an output folder, and level measurements of the
    written file made here, independently of the effect's code.
*/
class CLIEffectRenderCase : public SorvelUnitTest
{
public:
    using SorvelUnitTest::SorvelUnitTest;

protected:
    juce::File root;

    juce::File caseFolder (const juce::String& name)
    {
        auto folder = root.getChildFile (name + "_" + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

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

    static CliRunResult render (const juce::File& input, const juce::File& preset, const juce::File& out, int timeoutMs = 90000)
    {
        return CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                            preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                          timeoutMs);
    }

    /** Renders and reads back the one output; nothing when the run failed or
        did not write exactly one WAV (recorded as a failure). */
    std::optional<juce::AudioBuffer<float>> renderOne (const juce::File& input, const juce::File& preset, const juce::String& what)
    {
        expect (preset.existsAsFile(), "Failed to create preset file: " + what);
        const auto out = caseFolder (what + "_out");
        const auto r = render (input, preset, out);
        const auto files = out.findChildFiles (juce::File::findFiles, false, "*.wav");
        expect (r.succeeded() && files.size() == 1,
                what + ": " + (r.succeeded() ? juce::String (files.size()) + " *.wav files" : r.describeFailure()));

        if (! r.succeeded() || files.size() != 1)
        {
            CLITestHelpers::logSubprocessOutput (*this, r);
            return std::nullopt;
        }

        return CLITestHelpers::readAudioFile (files[0]);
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
