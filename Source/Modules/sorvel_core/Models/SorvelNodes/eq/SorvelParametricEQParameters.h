#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <memory>

namespace SorvelNodes
{

/**
    The parametric EQ's parameters: "outputGain" (−30 … +30 dB, step 0.1),
    "selectedBand" (1 … 8, for editors only) and, per band n = 1 … 8, freq<n>,
    gain<n>, q<n>, type<n>, slope<n>, enable<n>, mute<n>, solo<n> — 66 in this
    order. The ids and choice orders are the saved vocabulary of the node, its
    core and presets.

    Frequency and Q are continuous (no step), so a stored Q such as 2.37
    survives a save and load unchanged.
*/
struct ParametricEQParameterFactory
{
    static constexpr int numBands = 8;
    static constexpr float minFrequency = 20.0f, maxFrequency = 20000.0f;
    static constexpr float minGain = -30.0f, maxGain = 30.0f;
    static constexpr float minQ = 0.1f, maxQ = 10.0f, defaultQ = 0.707f;

    enum Type { bell = 0, lowShelf, highShelf, lowPass, highPass, notch, allPass };

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        addGlobalParameters (layout);
        addBandParameters (layout);
        return layout;
    }

    static void addGlobalParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "outputGain", 1 }, "Output Gain",
                                                                 juce::NormalisableRange<float> (minGain, maxGain, 0.1f), 0.0f,
                                                                 juce::AudioParameterFloatAttributes().withStringFromValueFunction (gainTextCallback)),
                    std::make_unique<juce::AudioParameterInt> (juce::ParameterID { "selectedBand", 1 }, "Selected Band", 1, numBands, 1));
    }

    static void addBandParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
    {
        for (int band = 0; band < numBands; ++band)
        {
            layout.add (createFrequencyParameter (band), createGainParameter (band), createQParameter (band),
                        createTypeParameter (band), createSlopeParameter (band));
            createBandSwitchParameters (layout, band);
        }
    }

    static std::unique_ptr<juce::AudioParameterFloat> createFrequencyParameter (int band)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { makeBandParameterId ("freq", band), 1 }, makeBandParameterName ("Freq", band),
                                                            juce::NormalisableRange<float> (minFrequency, maxFrequency, 0.0f, 0.25f),
                                                            getDefaultBandFrequency (band),
                                                            juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (
                                                                [] (float v, int) { return frequencyToText (v); }));
    }

    static std::unique_ptr<juce::AudioParameterFloat> createGainParameter (int band)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { makeBandParameterId ("gain", band), 1 }, makeBandParameterName ("Gain", band),
                                                            juce::NormalisableRange<float> (minGain, maxGain, 0.1f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (gainTextCallback));
    }

    static std::unique_ptr<juce::AudioParameterFloat> createQParameter (int band)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { makeBandParameterId ("q", band), 1 }, makeBandParameterName ("Q", band),
                                                            juce::NormalisableRange<float> (minQ, maxQ, 0.0f, 0.4f), defaultQ,
                                                            juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                                                                [] (float v, int) { return qToText (v); }));
    }

    static std::unique_ptr<juce::AudioParameterChoice> createTypeParameter (int band)
    {
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { makeBandParameterId ("type", band), 1 }, makeBandParameterName ("Type", band),
                                                             getFilterTypeChoices(), getDefaultBandType (band));
    }

    static std::unique_ptr<juce::AudioParameterChoice> createSlopeParameter (int band)
    {
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { makeBandParameterId ("slope", band), 1 }, makeBandParameterName ("Slope", band),
                                                             getSlopeChoices(), 0);
    }

    static void createBandSwitchParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout, int band)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { makeBandParameterId ("enable", band), 1 }, makeBandParameterName ("Enable", band), band == 0),
                    std::make_unique<juce::AudioParameterBool> (juce::ParameterID { makeBandParameterId ("mute", band), 1 }, makeBandParameterName ("Mute", band), false),
                    std::make_unique<juce::AudioParameterBool> (juce::ParameterID { makeBandParameterId ("solo", band), 1 }, makeBandParameterName ("Solo", band), false));
    }

    static juce::StringArray getFilterTypeChoices() { return { "Bell", "Low Shelf", "High Shelf", "Low Pass", "High Pass", "Notch", "All Pass" }; }
    static juce::StringArray getSlopeChoices()      { return { "12 dB/oct", "24 dB/oct", "48 dB/oct" }; }

    static float getDefaultBandFrequency (int band) noexcept
    {
        static constexpr float defaults[] = { 80.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 15000.0f };
        return juce::isPositiveAndBelow (band, numBands) ? defaults[band] : 1000.0f;
    }

    static int getDefaultBandType (int band) noexcept { return band == 0 ? highPass : band == numBands - 1 ? lowPass : bell; }

    static juce::String makeBandParameterId (const juce::String& stem, int band)   { return stem + juce::String (band + 1); }
    static juce::String makeBandParameterName (const juce::String& word, int band) { return "Band " + juce::String (band + 1) + " " + word; }

    static juce::String frequencyToText (float v) { return v < 1000.0f ? juce::String (v, 0) + " Hz" : juce::String (v / 1000.0f, 1) + " kHz"; }
    static juce::String gainToText (float v)      { return juce::String (v, 1) + " dB"; }
    static juce::String qToText (float v)         { return juce::String (v, 2); }

private:
    static juce::String gainTextCallback (float v, int) { return gainToText (v); }
};

} // namespace SorvelNodes
