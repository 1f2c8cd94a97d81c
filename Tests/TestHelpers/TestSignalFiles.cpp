#include "TestSignalFiles.h"
#include "Utils/TestPaths.h"
#include <juce_audio_formats/juce_audio_formats.h>

juce::File createTestTempFileName (const juce::String& prefix, const juce::String& extension)
{
    auto name = (prefix.isEmpty() ? juce::String ("file") : prefix) + "_" + juce::Uuid().toString();
    if (extension.isNotEmpty())
        name << "." << extension;

    auto file = TestPaths::getSandboxRoot().getChildFile (name);
    file.getParentDirectory().createDirectory();
    return file;
}

juce::File writeTestSignalFile (const TestSignalSpec& spec)
{
    auto file = createTestTempFileName (spec.name, "wav");
    const auto numSamples = (int) std::llround (spec.durationSeconds * spec.sampleRate);

    juce::AudioBuffer<float> buffer (spec.numChannels, numSamples);
    buffer.clear();

    double phase = 0.0;
    const double step = spec.frequencyHz * juce::MathConstants<double>::twoPi / spec.sampleRate;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto value = (float) (std::sin (phase) * spec.amplitude);
        for (int ch = 0; ch < spec.numChannels; ++ch)
            buffer.setSample (ch, i, value);
        phase += step;
    }

    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream (32768));
    if (stream == nullptr)
        return file;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), spec.sampleRate, (unsigned int) spec.numChannels, spec.bitDepth, {}, 0));
    if (writer == nullptr)
        return file;

    stream.release();  // the writer owns it now
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    return file;
}

bool writeBufferAsWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth,
                       const juce::StringPairArray& metadata)
{
    file.deleteFile();
    if (! file.getParentDirectory().createDirectory())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (file));
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(),
                                                                          bitDepth, metadata, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
