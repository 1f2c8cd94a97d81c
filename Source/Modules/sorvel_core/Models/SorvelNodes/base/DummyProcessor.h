#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace SorvelNodes
{

/** An audio processor with no buses that processes nothing. It exists only to
    own the parameters of one audio node or processing core, which the
    parameter adapter's value-tree state adds to it. */
class DummyProcessor final : public juce::AudioProcessor
{
public:
    DummyProcessor() : juce::AudioProcessor (BusesProperties()) {}

    const juce::String getName() const override                  { return "SorvelNode"; }
    void prepareToPlay (double, int) override                    {}
    void releaseResources() override                             {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                 { return 0.0; }
    bool acceptsMidi() const override                            { return false; }
    bool producesMidi() const override                           { return false; }
    juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
    bool hasEditor() const override                              { return false; }
    int getNumPrograms() override                                { return 1; }
    int getCurrentProgram() override                             { return 0; }
    void setCurrentProgram (int) override                        {}
    const juce::String getProgramName (int) override             { return {}; }
    void changeProgramName (int, const juce::String&) override   {}
    void getStateInformation (juce::MemoryBlock&) override       {}
    void setStateInformation (const void*, int) override         {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DummyProcessor)
};

} // namespace SorvelNodes
