#include "CLIAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <limits>

namespace CLITestHelpers
{

namespace
{
std::unique_ptr<juce::AudioFormatReader> cliOpenReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Applies f to each pair of samples of two equal-shaped files and returns
    the largest result; the largest float when they cannot be compared. */
template <typename Fn>
float cliLargestOverPairs (const juce::File& a, const juce::File& b, Fn&& f)
{
    const auto x = readAudioFile (a);
    const auto y = readAudioFile (b);
    if (! x || ! y || x->getNumChannels() != y->getNumChannels() || x->getNumSamples() != y->getNumSamples())
        return std::numeric_limits<float>::max();

    float largest = 0.0f;
    for (int c = 0; c < x->getNumChannels(); ++c)
        for (int i = 0; i < x->getNumSamples(); ++i)
            largest = std::max (largest, f (x->getSample (c, i), y->getSample (c, i)));
    return largest;
}
} // namespace

juce::File createTestWavFile (const juce::File& folder, const juce::String& fileName, double frequencyHz, float amplitude,
                              double lengthSeconds, double sampleRate, int channels, int bits)
{
    if (! folder.isDirectory())
        folder.createDirectory();

    const int n = (int) (lengthSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (std::max (1, channels), n);
    const double step = frequencyHz * 6.283185307179586 / sampleRate;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        double phase = 0.0;
        for (int i = 0; i < n; ++i, phase += step)
            buffer.setSample (c, i, amplitude * (float) std::sin (phase));
    }

    const auto file = folder.getChildFile (fileName);
    return writeAudioFile (file, buffer, sampleRate, bits) ? file : juce::File();
}

bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    if (! file.getParentDirectory().isDirectory())
        file.getParentDirectory().createDirectory();
    file.deleteFile();

    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(),
                                                                          bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

std::optional<juce::AudioBuffer<float>> readAudioFile (const juce::File& file)
{
    auto reader = cliOpenReader (file);
    if (reader == nullptr)
        return std::nullopt;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true))
        return std::nullopt;
    return buffer;
}

AudioFileFacts readAudioFileFacts (const juce::File& file)
{
    AudioFileFacts facts;
    if (auto reader = cliOpenReader (file))
    {
        facts.readable = true;
        facts.sampleRate = reader->sampleRate;
        facts.channels = (int) reader->numChannels;
        facts.lengthInSamples = reader->lengthInSamples;
        facts.bitsPerSample = (int) reader->bitsPerSample;
        facts.usesFloatingPointData = reader->usesFloatingPointData;
        facts.formatName = reader->getFormatName();
    }
    return facts;
}

float getPeakLevel (const juce::File& file)
{
    const auto buffer = readAudioFile (file);
    if (! buffer)
        return -1.0f;
    float peak = 0.0f;
    for (int c = 0; c < buffer->getNumChannels(); ++c)
        peak = std::max (peak, buffer->getMagnitude (c, 0, buffer->getNumSamples()));
    return peak;
}

float getMaxSampleDifference (const juce::File& a, const juce::File& b)
{
    return cliLargestOverPairs (a, b, [] (float x, float y) { return std::abs (x - y); });
}

float getMaxDeviationFromGain (const juce::File& input, const juce::File& output, float linearGain)
{
    return cliLargestOverPairs (input, output, [linearGain] (float x, float y) { return std::abs (y - x * linearGain); });
}

} // namespace CLITestHelpers
