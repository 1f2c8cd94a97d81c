#include "StreamingLoudnessAnalysis.h"

#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

namespace sorvel
{

namespace
{
    constexpr int loudnessAnalysisBlock = 8192;

    /** 20·log10 of a linear level, -100 for silence, one decimal. */
    juce::String loudnessAnalysisDbText (float linear)
    {
        return juce::String (linear > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) linear)) : -100.0, 1);
    }
}

LoudnessAnalysisResult analyzeLoudnessStreaming (juce::AudioFormatReader& reader, int numChannels, double sampleRate,
                                                 juce::int64 totalSamples, const juce::String& logPrefix,
                                                 std::function<bool()> shouldCancel)
{
    LoudnessAnalysisResult result;
    if (totalSamples < 1 || numChannels < 1 || ! (sampleRate > 0.0))
        return result;

    // Through the BS.1770 layout, so a 5.1 source does not count its LFE.
    dsp::StreamingLoudnessAdapter meter;
    meter.prepare (sampleRate, numChannels);
    meter.reset();

    juce::AudioBuffer<float> block (numChannels, loudnessAnalysisBlock);
    double sumSquares = 0.0;
    float peak = 0.0f;
    juce::int64 position = 0;
    for (int blockIndex = 0; position < totalSamples; ++blockIndex)
    {
        if (shouldCancel && shouldCancel())
        {
            juce::Logger::writeToLog ("=== " + logPrefix + ": Loudness analysis cancelled at block " + juce::String (blockIndex) + " ===");
            result.cancelled = true;
            return result;
        }

        const int n = (int) juce::jmin ((juce::int64) loudnessAnalysisBlock, totalSamples - position);
        block.clear();
        reader.read (&block, 0, n, position, true, numChannels > 1);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (block.getReadPointer (ch), n);
            peak = juce::jmax (peak, -range.getStart(), range.getEnd());
            const float* data = block.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                sumSquares += (double) data[i] * (double) data[i];
        }
        // The adapter wraps the pointers with the exact length: no copy for the short last block.
        meter.process (block.getArrayOfWritePointers(), numChannels, n);
        position += n;
    }

    result.peak = peak;
    result.rms = (float) std::sqrt (sumSquares / ((double) numChannels * (double) totalSamples));
    result.integratedLufs = meter.getIntegratedLoudness();
    SORVEL_TRACE ("SORVEL_AUDIO_PROCESSING_TRACE", "HeadlessBatchProcessor",
                  logPrefix + ": Input loudness analysis complete: peakDb=" + loudnessAnalysisDbText (result.peak)
                      + ", rmsDb=" + loudnessAnalysisDbText (result.rms) + ", lufs=" + juce::String (result.integratedLufs, 1));
    return result;
}

} // namespace sorvel
