#include "CLIAudioMeasures.h"
#include "CLIAudioFiles.h"

#include <cmath>
#include <limits>

namespace CLITestHelpers
{

juce::File createMultiToneWavFile (const juce::File& folder, const juce::Array<float>& frequencies, float amplitude,
                                   double sampleRate, double lengthSeconds)
{
    juce::StringArray names;
    for (auto f : frequencies)
        names.add (juce::String (juce::roundToInt (f)));

    const int n = (int) (lengthSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, juce::jmax (1, n));
    buffer.clear();
    const float each = frequencies.isEmpty() ? 0.0f : amplitude / std::sqrt ((float) frequencies.size());

    for (auto f : frequencies)
        for (int i = 0; i < n; ++i)
        {
            const auto v = each * (float) std::sin (juce::MathConstants<double>::twoPi * f * i / sampleRate);
            buffer.addSample (0, i, v);
            buffer.addSample (1, i, v);
        }

    const auto file = folder.getChildFile ("multi_freq_" + names.joinIntoString ("_") + "Hz.wav");
    return writeAudioFile (file, buffer, sampleRate, 24) ? file : juce::File();
}

float getRmsLevelDb (const juce::File& file)
{
    const auto buffer = readAudioFile (file);
    if (! buffer)
        return -1.0f;

    double squares = 0.0;
    juce::int64 count = 0;
    for (int c = 0; c < buffer->getNumChannels(); ++c)
        for (int i = 0; i < buffer->getNumSamples(); ++i, ++count)
            squares += (double) buffer->getSample (c, i) * buffer->getSample (c, i);

    const double rms = count > 0 ? std::sqrt (squares / (double) count) : 0.0;
    return rms > 0.0 ? (float) (20.0 * std::log10 (rms)) : -100.0f;
}

float measureMagnitudeAtFrequency (const juce::File& file, float frequencyHz)
{
    const auto facts = readAudioFileFacts (file);
    const auto buffer = readAudioFile (file);
    if (! buffer || ! facts.readable || buffer->getNumChannels() == 0 || facts.sampleRate <= 0.0)
        return -std::numeric_limits<float>::infinity();

    const double w = frequencyHz * juce::MathConstants<double>::twoPi / facts.sampleRate;
    double re = 0.0, im = 0.0;
    const float* s = buffer->getReadPointer (0);
    for (int i = 0; i < buffer->getNumSamples(); ++i)
    {
        re += std::cos (-w * i) * s[i];
        im += std::sin (-w * i) * s[i];
    }

    return 20.0f * std::log10 (std::max (1.0e-12f, (float) std::hypot (re, im)));
}

bool expectOutputFileCount (juce::UnitTest& suite, const CliRunResult& result, const juce::File& folder, int minimum,
                            const juce::String& message, const juce::String& pattern, bool recursive)
{
    if (! result.succeeded())
    {
        suite.expect (false, message + " — CLI failed: " + result.describeFailure());
        logSubprocessOutput (suite, result);
        return false;
    }

    const int found = folder.findChildFiles (juce::File::findFiles, recursive, pattern).size();
    if (found < minimum)
    {
        suite.expect (false, message + " — exit 0 but expected >= " + juce::String (minimum) + " '" + pattern + "' file(s) in "
                                 + folder.getFullPathName() + ", found " + juce::String (found));
        logSubprocessOutput (suite, result);
        return false;
    }

    suite.expect (true, message);
    return true;
}

juce::File firstOutputFile (const juce::File& folder, const juce::String& pattern)
{
    const auto files = folder.findChildFiles (juce::File::findFiles, false, pattern);
    return files.isEmpty() ? juce::File() : files.getFirst();
}

} // namespace CLITestHelpers
