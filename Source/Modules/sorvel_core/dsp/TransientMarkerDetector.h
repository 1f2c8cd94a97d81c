#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <vector>

namespace sorvel::dsp
{

/** 10·log10 of a mean frame power (+1e-24), -240 for NaN or infinity. */
double framePowerToDb (double meanPower);

/**
    Finds the onsets of sound events in an audio file and returns them as
    sample positions. The file is streamed through the guarded ingestor and
    measured as short-frame power summed over all channels (never a mono
    downmix, so a hard-panned hit counts). Adaptive mode reads the file twice:
    a first pass builds a level histogram whose 10th percentile is the noise
    floor; the detection pass opens a marker when a frame crosses the
    threshold and re-arms only after the level stayed below the closing
    threshold for the re-arm time. Frame boundaries are absolute sample
    positions, so every block size gives the same markers.

    Runs on the caller's thread (never the audio thread); the cancel flag may
    be raised from any thread and is honoured before every block and frame.
*/
class TransientMarkerDetector
{
public:
    enum class Mode : int { Adaptive = 0, Fixed = 1 };

    /** The field order is part of the contract: the library's marker cache
        hashes the fields in this order. */
    struct Settings
    {
        int mode = (int) Mode::Adaptive;
        float openThresholdDb = -45.0f;     ///< fixed mode's opening threshold
        float adaptiveMarginDb = 12.0f;     ///< adaptive threshold above the noise floor
        float absoluteFloorDb = -60.0f;     ///< lowest adaptive threshold
        float hysteresisDb = 6.0f;          ///< closing threshold below the opening one
        float rearmMs = 120.0f;             ///< quiet time before a new onset may open
        float minSpacingMs = 100.0f;        ///< least distance from the previous marker
        float preRollMs = 5.0f;             ///< a marker sits this long before its frame
        float windowMs = 10.0f;             ///< frame length
        float hopMs = 5.0f;                 ///< distance between frame starts
        int maxMarkers = 2000;

        /** The settings for a user sensitivity 0..1 (NaN/infinite: 0.5; clamped). */
        static Settings fromSensitivity (double sensitivity);
    };

    /** The settings' durations in samples at one rate. */
    struct Timing
    {
        juce::int64 window = 1, hop = 1, preRoll = 0, rearm = 0, minSpacing = 0;
        int maxMarkers = 0;

        static Timing fromSettings (const Settings& settings, double sampleRate);
    };

    struct Result
    {
        bool success = false;
        juce::String errorMessage;
        double sampleRate = 0.0;
        bool capped = false;
        std::vector<juce::int64> markers;   ///< strictly ascending

        /** Adds a marker clamped into the file unless it is not after the
            previous one, too close to it, or over the cap (then capped). */
        void addMarker (juce::int64 position, juce::int64 fileLength, const Timing& timing);
    };

    static Result detect (const juce::File& file, const Settings& settings, int blockSize,
                          const std::atomic<bool>* cancelFlag = nullptr);

    /** The block size other callers use. */
    static constexpr int kDefaultBlockSize = 65536;
};

/** The names the library's marker code uses for the detector. */
using MarkerDetectParams = TransientMarkerDetector::Settings;
using MarkerDetectResult = TransientMarkerDetector::Result;

inline MarkerDetectParams markerDetectParamsForSensitivity (double sensitivity)
{
    return TransientMarkerDetector::Settings::fromSensitivity (sensitivity);
}

/** The detector on a whole file with the usual read block. */
inline MarkerDetectResult detectTransientMarkers (const juce::File& file, const MarkerDetectParams& params,
                                                  const std::atomic<bool>* cancelFlag)
{
    return TransientMarkerDetector::detect (file, params, TransientMarkerDetector::kDefaultBlockSize, cancelFlag);
}

} // namespace sorvel::dsp
