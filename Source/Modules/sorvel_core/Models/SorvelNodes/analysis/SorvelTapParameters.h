#pragma once

#include <algorithm>

namespace SorvelNodes
{

/**
    The settings of the five analysis tap cores: ids, ranges and defaults in
    one place. Tap settings are plain members of their cores, not parameters
    of the adapter (a tap has no automatable parameters), so every core
    clamps through these tables and nothing else types a range.
*/
struct SorvelTapParameters
{
    struct Range
    {
        const char* id;
        float minimum, maximum, defaultValue;

        float clamp (float v) const noexcept { return std::clamp (v, minimum, maximum); }
    };

    static constexpr int maxChannels = 16;
    static constexpr int snapshotValues = 128;
    static constexpr int queueCapacity = 256;
    static constexpr int scratchFrames = 2048;

    // Level meter
    static constexpr Range holdTimeMs         { "holdTimeMs", 0.0f, 10000.0f, 2000.0f };
    static constexpr Range meterPublishRateHz { "publishRateHz", 1.0f, 120.0f, 30.0f };

    // Phase correlation
    static constexpr Range smoothingFactor    { "smoothingFactor", 0.0f, 0.999f, 0.965f };
    static constexpr Range phasePublishRateHz { "publishRateHz", 1.0f, 120.0f, 30.0f };

    // Spectrum
    static constexpr int defaultFftOrder = 11;
    static constexpr int displayPoints = 128;
    static constexpr Range spectrumAveraging     { "averagingFactor", 0.0f, 0.99f, 0.8f };
    static constexpr Range minFreq               { "minFreq", 1.0f, 22000.0f, 20.0f };
    static constexpr Range maxFreq               { "maxFreq", 100.0f, 24000.0f, 20000.0f };
    static constexpr Range spectrumPublishRateHz { "publishRateHz", 1.0f, 120.0f, 30.0f };

    // Vector scope
    static constexpr int vectorPoints = 48;
    static constexpr Range decayRate           { "decayRate", 0.0f, 0.999f, 0.95f };
    static constexpr Range vectorAveraging     { "averagingFactor", 0.0f, 0.99f, 0.8f };
    static constexpr Range vectorPublishRateHz { "publishRateHz", 10.0f, 120.0f, 60.0f };

    // Waveform scope
    static constexpr int waveformMaxFrames = 4096;
    static constexpr int waveformColumns = 56;
    static constexpr Range triggerLevel          { "triggerLevel", -1.0f, 1.0f, 0.1f };
    static constexpr Range triggerHysteresis     { "triggerHysteresis", 0.0f, 0.5f, 0.02f };
    static constexpr Range triggerChannel        { "triggerChannel", 0.0f, 15.0f, 0.0f };
    static constexpr const char* triggerMode = "triggerMode";   // not clamped: unknown modes never trigger
    static constexpr Range preTriggerPercent     { "preTriggerPercent", 0.0f, 90.0f, 25.0f };
    static constexpr Range captureLength         { "captureLength", 64.0f, 4096.0f, 1024.0f };
    static constexpr Range waveformPublishRateHz { "publishRateHz", 1.0f, 120.0f, 30.0f };
    static constexpr Range autoTriggerTimeoutMs  { "autoTriggerTimeoutMs", 10.0f, 5000.0f, 100.0f };

    /** Publish interval in samples for a rate (at least 1). */
    static int intervalFor (double sampleRate, float rateHz) noexcept
    {
        return std::max (1, (int) (sampleRate / (double) rateHz));
    }
};

} // namespace SorvelNodes
