#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

namespace sorvel
{

/** Finishes a render held in memory: converts it to the output channel
    count, applies a peak, RMS or integrated-loudness normalisation gain,
    protects the result with a look-ahead brick-wall limiter, adds TPDF
    dither when the bit depth needs it and writes the file through
    AtomicAudioFileWriter. Every stage reports progress and honours the
    cancellation check; nothing is published unless the whole pass succeeds.
    Stateless; every call works on its own buffer on the calling thread
    (never the audio thread). */
class PostRenderProcessor
{
public:
    static constexpr float limiterCeiling = 0.99f;
    static constexpr int limiterChunk = 65536;
    static constexpr int analysisBlock = 8192;

    struct Options
    {
        int normalizationType = 0;          ///< 0 none, 1 peak, 2 RMS, 3 integrated loudness
        float normalizationTarget = 0.0f;   ///< dBFS for peak and RMS, LUFS for loudness
        bool ditherEnabled = false;
        int bitDepth = 24;
        juce::uint32 ditherSeed = 0;        ///< 0: the thread's continuing generator
        int outputChannels = 0;             ///< below 1 keeps the buffer's count
        double sampleRate = 44100.0;
        int qualityOptionIndex = 0;
        std::function<bool()> shouldCancel;
        std::function<void (float, const juce::String&)> progressCallback;

        bool isCancelled() const { return shouldCancel && shouldCancel(); }
        /** Calls the callback (when set) with progress clamped to 0..1. */
        void reportProgress (float progress, const juce::String& stage) const;
    };

    /** Converts, normalises, limits, dithers and writes buffer (changed in
        place) to destination; false with error set ("Cancelled" and the
        writer's texts) and the destination unchanged on any failure. */
    static bool processAndWriteToFile (juce::AudioBuffer<float>& buffer, const juce::File& destination,
                                       juce::AudioFormat* format, const juce::StringPairArray& metadata,
                                       const Options& options, juce::String& error);

    /** The linear normalisation gain for the options' type; NaN when the
        loudness analysis was cancelled. */
    static float calculateNormalizationGain (const juce::AudioBuffer<float>& buffer, const Options& options);

    /** The linear gain to the loudness target (BS.1770 layout, so the LFE
        is not measured); NaN when cancelled. */
    static float analyzeLoudness (const juce::AudioBuffer<float>& buffer, const Options& options);

    /** 10^(clamped difference / 20), a non-finite difference counting as 0 dB. */
    static float gainFromLevelDifference (float targetDb, float measuredDb);

    /** Linked 5 ms look-ahead limiter at 0.99; false when cancelled. */
    static bool applyLimiter (juce::AudioBuffer<float>& buffer, double sampleRate, const Options* options);

    /** TPDF dither of one LSB at bitDepth (nothing at 32 bits or more). */
    static void applyTpdfDither (juce::AudioBuffer<float>& buffer, int bitDepth, juce::uint32 seed);
    static void applyTpdfDither (juce::AudioBuffer<float>& buffer, int bitDepth, juce::Random& random);
};

} // namespace sorvel
