// SorvelTestGain: the VST3 effect the hosting suites load. Main bus in = out
// (mono or stereo), one parameter "gain" (a plain factor 0..2, default 1),
// state = a version byte and the gain. A latency can be chosen per process
// with SORVEL_TEST_VST3_LATENCY (samples, 0..8192): it is read once in the
// constructor, reported there, and applied as a per-channel delay, so the host
// sees a fixed latency from the start (one set later would reach the host a
// message-loop turn late).

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr int testGainMaxLatency = 8192;
constexpr juce::uint8 testGainStateVersion = 1;

int readTestGainLatency()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_VST3_LATENCY", {}).trim();

    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return 0;

    return juce::jlimit (0, testGainMaxLatency, text.getIntValue());
}
}

class SorvelTestGainProcessor final : public juce::AudioProcessor
{
public:
    SorvelTestGainProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          latency (readTestGainLatency())
    {
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f));
        setLatencySamples (latency);
    }

    const juce::String getName() const override { return "SorvelTestGain"; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
            && layouts.getMainInputChannelSet() == out;
    }

    void prepareToPlay (double, int) override
    {
        delayLine.setSize (juce::jmax (1, getTotalNumOutputChannels()), juce::jmax (1, latency));
        delayLine.clear();
        delayPosition = 0;
    }

    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const float factor = gain->get();
        const int channels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
        const int samples = buffer.getNumSamples();

        for (int ch = channels; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, samples);

        if (latency > 0 && delayLine.getNumChannels() >= channels)
        {
            int position = delayPosition;

            for (int ch = 0; ch < channels; ++ch)
            {
                auto* data = buffer.getWritePointer (ch);
                auto* line = delayLine.getWritePointer (ch);
                position = delayPosition;

                for (int i = 0; i < samples; ++i)
                {
                    const float delayed = line[position];
                    line[position] = data[i];
                    data[i] = delayed;
                    position = (position + 1) % latency;
                }
            }

            delayPosition = position;
        }

        for (int ch = 0; ch < channels; ++ch)
            buffer.applyGain (ch, 0, samples, factor);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeByte ((char) testGainStateVersion);
        out.writeFloat (gain->get());
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (data == nullptr || sizeInBytes < 5)
            return;

        juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);

        if ((juce::uint8) in.readByte() != testGainStateVersion)
            return;

        const float value = in.readFloat();

        if (std::isfinite (value))
            *gain = juce::jlimit (0.0f, 2.0f, value);
    }

private:
    juce::AudioParameterFloat* gain = nullptr;
    const int latency;
    juce::AudioBuffer<float> delayLine;
    int delayPosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelTestGainProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvelTestGainProcessor();
}
