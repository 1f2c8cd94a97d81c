#include "AudioTestHelpers.h"
#include "Utils/TestPaths.h"
#include <juce_audio_formats/juce_audio_formats.h>

namespace AudioTestHelpers
{

juce::File getTestAudioFolder()
{
    auto folder = TestPaths::getSandboxRoot().getChildFile ("AudioTests");
    folder.createDirectory();
    return folder;
}

juce::File createTestWavFile (int numChannels, double durationSeconds, double sampleRate, float frequencyHz)
{
    auto target = getTestAudioFolder().getNonexistentChildFile ("test_audio", ".wav", false);
    juce::TemporaryFile temp (target);

    const auto numSamples = (int) (durationSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float f = frequencyHz * (1.0f + 0.5f * (float) ch);
        const float step = juce::MathConstants<float>::twoPi * f / (float) sampleRate;
        auto* data = buffer.getWritePointer (ch);
        for (int k = 0; k < numSamples; ++k)
            data[k] = 0.5f * std::sin ((float) k * step);
    }

    std::unique_ptr<juce::OutputStream> stream (temp.getFile().createOutputStream (32768));
    if (stream == nullptr)
    {
        temp.deleteTemporaryFile();
        jassertfalse;
        return {};
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 16, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        temp.deleteTemporaryFile();
        jassertfalse;
        return {};
    }

    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
    {
        temp.deleteTemporaryFile();
        jassertfalse;
        return {};
    }

    return target;
}

} // namespace AudioTestHelpers
