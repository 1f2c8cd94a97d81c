#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelChannelMixerParameters.h"

#include <array>

namespace SorvelNodes
{

/**
    Sums up to 16 input pins into one output, each pin scaled by its own gain
    ("gain_0" … "gain_15", linear factors 0 … 4). The summing itself is done by
    the mixing adapter of the render graph, which reads getInputGainLinear; the
    node's own graph process outputs silence. Gains are saved in decibels.

    Threads: numInputs is written on the message thread under a spin lock and
    read without it; the adapter reads the raw gains on the audio thread.
*/
class SorvelChannelMixerNode : public SorvelAudioNode
{
public:
    static constexpr int maxInputs = SorvelChannelMixerParameters::maxInputs;

    SorvelChannelMixerNode (int32_t nodeId, int numInputs);

    int getNumInputs() const noexcept { return numInputs.load(); }
    void setNumInputs (int n);

    /** Raises the input count to n (clamped into 1 … 16); never lowers it. */
    void ensureMinInputs (int n);

    /** Sets pin's gain from dB (−100 dB and below is silence). Pins outside 0 … 15 are ignored. */
    void setInputGainDb (int pin, float dB);

    /** The pin's gain in dB, floored at −100; 0 for a pin outside 0 … 15. */
    float getInputGainDb (int pin) const;

    /** The raw linear gain, or −1 before preparation or for a pin outside 0 … 15. Audio thread. */
    float getInputGainLinear (int pin) const noexcept;

    static juce::StringArray getGainParameterIds();

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;

private:
    std::atomic<int> numInputs { 4 };
    juce::SpinLock numInputsLock;
    std::array<std::atomic<float>*, maxInputs> rawGains {};
};

} // namespace SorvelNodes
