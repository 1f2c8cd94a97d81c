#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace sorvel
{

/** The loudness of a whole source, measured before it is rendered. */
struct LoudnessAnalysisResult
{
    float peak = 0.0f;              ///< largest absolute sample over all channels, linear
    float rms = 0.0f;               ///< over all channels and samples, linear
    float integratedLufs = -70.0f;  ///< BS.1770 integrated loudness (LFE dropped, surrounds weighted)
    bool cancelled = false;         ///< stopped between blocks; the figures keep their start values
};

/**
    Reads the source from sample 0 in blocks of 8192 and measures its peak,
    RMS and integrated loudness, holding no more than one block, so a file of
    any length can be measured before a render that needs its loudness.
    shouldCancel (may be empty) is polled before every block. Samples the
    reader does not deliver count as silence; the render itself reports read
    failures of the same file. Call on a render worker, never the audio thread.
*/
LoudnessAnalysisResult analyzeLoudnessStreaming (juce::AudioFormatReader& reader, int numChannels, double sampleRate,
                                                 juce::int64 totalSamples, const juce::String& logPrefix,
                                                 std::function<bool()> shouldCancel);

} // namespace sorvel
