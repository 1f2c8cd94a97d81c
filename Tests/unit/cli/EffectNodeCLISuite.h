#pragma once

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIEffectNodePresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <cmath>

namespace sorvel::tests
{

/**
    What the effect-node command-line suites share: a folder per case, a
    batch render of one input through one preset with the real executable,
    and the checks on the one output it must write.
*/
class EffectNodeCLISuite : public SorvelUnitTest
{
public:
    /** folderName names the suite's output folder; skipLabel the section
        recorded as skipped when the build has no per-file render path. */
    EffectNodeCLISuite (const juce::String& name, const juce::String& folderName, const juce::String& skipLabel)
        : SorvelUnitTest (name, "Integration/CLI"), outputFolderName (folderName), skipSection (skipLabel) {}

    void runTest() override
    {
        root = CLITestHelpers::createTestOutputDirectory (outputFolderName);

        if (CLITestHelpers::isRenderPathConnected())
            runRenderCases();
        else
            markSkipped (skipSection, "the per-file render path is not connected in this build");

        root.deleteRecursively();
    }

protected:
    /** The suite's cases; root is the suite's output folder. */
    virtual void runRenderCases() = 0;

    /** A new folder for one case below the suite's root. */
    juce::File caseFolder (const juce::String& name)
    {
        auto folder = root.getChildFile (name + "_" + juce::Uuid().toString());
        folder.createDirectory();
        return folder;
    }

    static CliRunResult render (const juce::File& input, const juce::File& preset, const juce::File& out, int timeoutMs = 60000)
    {
        return CLITestHelpers::runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset",
                                            preset.getFullPathName(), "--output-dir", out.getFullPathName() },
                                          timeoutMs);
    }

    static juce::Array<juce::File> outputsOf (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    }

    /** Renders and reads the one output back; empty (with the reason
        reported) when the run failed or wrote another count. */
    std::optional<juce::AudioBuffer<float>> renderOne (const juce::File& input, const juce::File& preset, const juce::String& caseName)
    {
        expect (preset.existsAsFile(), "the preset should be saved");
        const auto out = caseFolder (caseName + "_out");
        const auto r = render (input, preset, out);
        const auto outputs = outputsOf (out);
        expect (r.succeeded() && outputs.size() == 1,
                caseName + ": " + (r.succeeded() ? juce::String (outputs.size()) + " *.wav files" : r.describeFailure()));

        if (! r.succeeded() || outputs.size() != 1)
        {
            CLITestHelpers::logSubprocessOutput (*this, r);
            return {};
        }

        return CLITestHelpers::readAudioFile (outputs[0]);
    }

    /** The input written as a float WAV in its own folder. */
    juce::File writeInput (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate)
    {
        const auto file = caseFolder (name).getChildFile (name + ".wav");
        expect (CLITestHelpers::writeAudioFile (file, buffer, rate, 32), "the input should be written");
        return file;
    }

    /** A two-channel sine of the given peak amplitude. */
    static juce::AudioBuffer<float> sine (double hz, float amplitude, double rate, double seconds)
    {
        juce::AudioBuffer<float> b (2, (int) (rate * seconds));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
        return b;
    }

    /** RMS of channel over [from, from + count) in dB. */
    static double rmsDb (const juce::AudioBuffer<float>& b, int channel, int from, int count)
    {
        count = juce::jmin (count, b.getNumSamples() - from);
        return count > 0 ? juce::Decibels::gainToDecibels ((double) b.getRMSLevel (channel, from, count), -200.0) : -200.0;
    }

    juce::File root;

private:
    const juce::String outputFolderName, skipSection;
};

} // namespace sorvel::tests
