#include "FileLoudnessMeasurement.h"
#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>
#include <sorvel_core/dsp/StreamingNormalizationStats.h>
#include <sorvel_core/dsp/TruePeakMeter.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <cmath>
#include <limits>

namespace sorvel::library
{
namespace
{
constexpr int kMeasurementBlockFrames = 8192;
// The interpolation filter lags by about 5.5 samples: these silent frames
// push a peak in the file's last samples through it.
constexpr int kMeasurementTailFlushFrames = 5;
constexpr double kMeasurementLufsFloor = -70.0;
constexpr double kMeasurementLevelFloor = -120.0;
} // namespace

FileMeasurement measureFileLoudness (const juce::File& file, const std::function<bool()>& shouldStop)
{
    FileMeasurement m;
    auto reader = createReaderForFile (file);
    if (reader == nullptr)
    {
        m.error = "reader_open_failed";
        return m;
    }

    const auto length = reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    const double sampleRate = reader->sampleRate;
    if (length < 1 || channels < 1 || ! (sampleRate > 0.0))
    {
        m.error = "structural_zero (len=" + juce::String (length) + " ch=" + juce::String (channels)
                  + " sr=" + juce::String (sampleRate) + ")";
        return m;
    }

    dsp::StreamingLoudnessAdapter loudness;
    if (channels <= 2)
        loudness.prepare (sampleRate, channels);
    else
        loudness.prepare (sampleRate, juce::AudioChannelSet::canonicalChannelSet (channels));

    dsp::StreamingNormalizationStats stats;
    dsp::TruePeakMeter truePeak (juce::jmax (1, channels));
    truePeak.prepare (sampleRate, kMeasurementBlockFrames, juce::jmax (1, channels));

    juce::AudioBuffer<float> block (channels, kMeasurementBlockFrames);
    for (juce::int64 position = 0; position < length;)
    {
        if (shouldStop && shouldStop())
        {
            m.cancelled = true;
            return m;
        }

        if (! block.hasBeenCleared())
            block.clear();
        const int n = (int) std::min<juce::int64> (length - position, (juce::int64) kMeasurementBlockFrames);
        if (! reader->read (&block, 0, n, position, true, true))
        {
            m.error = "read_failed (at sample " + juce::String (position) + ")";
            return m;
        }

        loudness.process (block.getArrayOfWritePointers(), channels, n);
        stats.accumulate (block, n);
        const juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
        truePeak.process (view);
        position += n;
    }

    juce::AudioBuffer<float> tail (channels, kMeasurementTailFlushFrames);
    tail.clear();
    truePeak.process (tail);

    const double lufs = (double) loudness.getIntegratedLoudness();
    const double peak = truePeak.maxPeakDb.load();
    const double rms = stats.sampleCount >= 1 ? std::sqrt (stats.sumSq / (double) stats.sampleCount) : 0.0;
    const double rmsDb = rms > 0.0 ? (double) juce::jmax ((float) kMeasurementLevelFloor, 20.0f * std::log10 ((float) rms))
                                   : kMeasurementLevelFloor;

    const auto badMetric = [] (double v) { return std::isnan (v) || v == std::numeric_limits<double>::infinity(); };
    if (badMetric (lufs) || badMetric (peak) || badMetric (rmsDb))
    {
        m.error = "non_finite_metric";
        return m;
    }

    m.lufsIntegrated = juce::jmax (lufs, kMeasurementLufsFloor);
    m.truePeakDbfs = juce::jmax (peak, kMeasurementLevelFloor);
    m.rmsDbfs = juce::jmax (rmsDb, kMeasurementLevelFloor);
    m.ok = true;
    return m;
}

} // namespace sorvel::library
