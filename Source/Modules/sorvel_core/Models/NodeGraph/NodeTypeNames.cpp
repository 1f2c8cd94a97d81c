#include "NodeTypeNames.h"

#include <array>
#include <utility>

namespace sorvel
{
namespace
{
    // Display or alias text → canonical id. The reverse direction uses the
    // first row that names a canonical id, which is its display form.
    constexpr std::pair<const char*, const char*> aliasToCanonical[] = {
        { "Spectrum Analyzer", "SpectrumAnalyzer" },
        { "Vector Scope", "VectorScope" },
        { "Waveform Scope", "WaveformScope" },
        { "Level Meter", "LevelMeter" },
        { "Phase Correlation", "PhaseCorrelation" },
        { "Spectrum Analyzer Tap", "SpectrumTap" },
        { "Spectrum Tap", "SpectrumTap" },
        { "Vector Scope Tap", "VectorScopeTap" },
        { "Waveform Scope Tap", "WaveformScopeTap" },
        { "Level Meter Tap", "LevelMeterTap" },
        { "Phase Correlation Tap", "PhaseCorrelationTap" },
        { "Parametric EQ", "ParametricEQ" },
        { "Simple Parametric EQ", "ParametricEQ" },
        { "SimpleParametricEQ", "ParametricEQ" },
        { "2D Panner", "Panner" },
        { "2DPanner", "Panner" },
        { "Tilt EQ", "TiltEQ" },
        { "Band Splitter", "BandSplitter" },
        { "Pitch Shift", "PitchShift" },
        { "Channel Mixer", "ChannelMixer" },
        { "Channel Converter", "ChannelConverter" },
        { "Channel Splitter", "ChannelSplitter" },
        { "Algorithmic Reverb", "AlgorithmicReverb" },
        { "Convolution Reverb", "ConvolutionReverb" },
        { "Simple Filter", "SimpleFilter" },
        { "Vintage Filter", "VintageFilter" },
        { "Resonator Bank", "ResonatorBank" },
        { "EQ Match", "EQMatch" },
        { "External Plugin", "ExternalPlugin" },
        { "Noise Gate", "Gate" },
        { "Downward Expander", "Expander" },
    };

    constexpr const char* tapNames[] = {
        "SpectrumTap", "Spectrum Analyzer Tap", "SpectrumAnalyzerTap", "VectorScopeTap", "Vector Scope Tap",
        "WaveformScopeTap", "Waveform Scope Tap", "LevelMeterTap", "Level Meter Tap", "PhaseCorrelationTap",
        "Phase Correlation Tap",
    };

    constexpr const char* visualiserOnlyNames[] = {
        "SpectrumAnalyzer", "Spectrum Analyzer", "VectorScope", "Vector Scope", "WaveformScope",
        "Waveform Scope", "LevelMeter", "Level Meter", "PhaseCorrelation", "Phase Correlation",
    };

    template <typename Names>
    bool isOneOf (const Names& names, const juce::String& text)
    {
        for (auto* n : names)
            if (text == n)
                return true;

        return false;
    }
}

juce::String canonicalNodeTypeName (const juce::String& typeName)
{
    for (auto& [alias, canonical] : aliasToCanonical)
        if (typeName == alias)
            return canonical;

    return typeName;
}

juce::String displayNodeTypeName (const juce::String& typeName)
{
    for (auto& [alias, canonical] : aliasToCanonical)
        if (typeName == canonical)
            return alias;

    return typeName;
}

bool isExplicitTapNodeType (const juce::String& typeName)
{
    return isOneOf (tapNames, typeName);
}

} // namespace sorvel

namespace NodeTypeUtils
{

bool areEquivalentNodeTypes (const juce::String& a, const juce::String& b)
{
    return a == b || sorvel::canonicalNodeTypeName (a) == sorvel::canonicalNodeTypeName (b);
}

bool isVisualizerNode (const juce::String& typeName)
{
    return sorvel::isOneOf (sorvel::visualiserOnlyNames, typeName) || sorvel::isExplicitTapNodeType (typeName);
}

bool isTapNodeAnyVariant (const juce::String& typeName)
{
    return sorvel::isExplicitTapNodeType (typeName) || typeName == "Spectrum Tap";
}

} // namespace NodeTypeUtils
