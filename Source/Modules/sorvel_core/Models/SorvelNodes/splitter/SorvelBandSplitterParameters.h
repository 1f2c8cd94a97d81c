#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelParameterAdapter.h>

#include <algorithm>
#include <cmath>

namespace SorvelNodes
{

/**
    The band splitter's parameters, declared once for the node, its
    processing core and the layouts both build, with the one rule that turns
    the stored crossovers into the frequencies the filters use.

    "numBands" is 2 … 8; "crossover0" … "crossover6" are 20 … 20000 Hz, and
    crossover k separates band k from band k + 1. Only the first numBands − 1
    crossovers are in use; they are kept as set, and used sorted and spaced.
*/
struct SorvelBandSplitterParameters
{
    static constexpr const char* numBandsId = "numBands";
    static constexpr int minBands = 2, maxBands = 8, defaultBands = 3;
    static constexpr int maxCrossovers = 7;
    static constexpr int maxChannels = 8;
    static constexpr float minFrequency = 20.0f, maxFrequency = 20000.0f;
    static constexpr float fallbackFrequency = 1000.0f;

    /** Neighbouring crossovers keep at least this ratio (about a third of an octave). */
    static constexpr float minimumSpacing = 1.26f;

    static float defaultCrossover (int index) noexcept
    {
        static constexpr float defaults[maxCrossovers] = { 100.0f, 350.0f, 1000.0f, 3000.0f, 6000.0f, 10000.0f, 14000.0f };
        return defaults[juce::jlimit (0, maxCrossovers - 1, index)];
    }

    static juce::String crossoverId (int index) { return "crossover" + juce::String (index); }

    /** The index of a "crossover<k>" id, or −1 for any other id. */
    static int crossoverIndexOf (const juce::String& id)
    {
        if (! id.startsWith ("crossover"))
            return -1;

        const auto digits = id.substring (9);
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 3)
            return -1;

        return digits.getIntValue();
    }

    static int clampBands (float value) noexcept
    {
        return std::isfinite (value) ? juce::jlimit (minBands, maxBands, (int) value) : defaultBands;
    }

    /** The highest frequency a crossover may use at the rate: 0.45 × rate when
        that is above 20 Hz, else no limit below 20 kHz. */
    static float ceilingFor (double sampleRate) noexcept
    {
        const double c = 0.45 * sampleRate;
        return c > (double) minFrequency ? (float) c : maxFrequency;
    }

    /** One stored crossover as the filters see it: non-finite → 1000 Hz,
        limited to 0.45 × rate. */
    static float limitCrossover (float value, double sampleRate) noexcept
    {
        if (! std::isfinite (value))
            value = fallbackFrequency;

        if (sampleRate > 0.0 && 0.45 * sampleRate > (double) minFrequency)
            value = juce::jmin (value, (float) (0.45 * sampleRate));

        return value;
    }

    /** Raises each value to at least minimumSpacing × its lower neighbour. */
    static void enforceCrossoverSpacing (float* values, int count) noexcept
    {
        for (int i = 1; i < juce::jmin (count, maxCrossovers); ++i)
            values[i] = juce::jmax (values[i], values[i - 1] * minimumSpacing);
    }

    /** The frequencies the filters use for count stored values: each limited,
        sorted ascending, spaced, then kept within 20 Hz … the rate's ceiling. */
    static void computeCrossoverFrequencies (const float* stored, int count, double sampleRate, float* out) noexcept
    {
        count = juce::jlimit (0, maxCrossovers, count);

        for (int i = 0; i < count; ++i)
            out[i] = limitCrossover (stored[i], sampleRate);

        std::sort (out, out + count);
        enforceCrossoverSpacing (out, count);

        const float ceiling = ceilingFor (sampleRate);
        for (int i = 0; i < count; ++i)
            out[i] = juce::jlimit (minFrequency, ceiling, out[i]);
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        using A = SorvelParameterAdapter;
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (A::createIntParameter (numBandsId, "Number of Bands", minBands, maxBands, defaultBands));

        for (int i = 0; i < maxCrossovers; ++i)
            layout.add (A::createFloatParameter (crossoverId (i), "Crossover " + juce::String (i + 1) + " Frequency",
                                                 juce::NormalisableRange<float> (minFrequency, maxFrequency, 0.0f, 0.229f),
                                                 defaultCrossover (i), "Hz"));
        return layout;
    }
};

} // namespace SorvelNodes
