#pragma once

#include "RenderMemoryBudget.h"

namespace sorvel
{

/** What a render is about to do, as the pre-flight checks see it. */
struct RenderPreflightRequest
{
    juce::int64 inputLengthSamples = 0;
    double sampleRate = 0.0;            ///< of the source; also the rate of durations in messages
    int inputChannels = 0;
    juce::int64 outputLengthSamples = 0;
    int renderChannels = 0;             ///< produced by the render graph
    int outputChannels = 0;             ///< written to the file; ≤ 0: renderChannels
    int bitsPerSample = 24;
    juce::String formatExtension;       ///< "wav", "aiff", "aif", "flac", "mp3", "ogg" (no dot)
    juce::File outputFile;              ///< none: the disk checks are skipped
    juce::int64 tempSizeBytes = 0;      ///< pass-1 temporary file of a two-pass render
    bool preservePriorDestination = false;
    juce::int64 priorDestinationBytes = 0;
};

struct RenderPreflightResult
{
    bool ok = true;
    juce::String errorMessage;          ///< empty when ok
    juce::String warning;               ///< may be set when ok
};

/**
    Decides before a render starts whether it can succeed: a usable source,
    a representable output length, memory for an in-memory render, room on
    the output volume and a format that can hold the result. Reads only the
    request and the volume's free space; opens no audio. Messages name the
    mount path of the output volume. Any thread.
*/
struct RenderPreflightValidator
{
    /** One render's share of the process-wide memory budget. */
    using MemoryReservation = AggregateMemoryReservation;

    /** 2^58 - 1: an 8-channel float buffer of this many samples still has a byte count below 2^63. */
    static constexpr juce::int64 kPracticalMaxOutputSamples = 288230376151711743LL;
    static constexpr juce::int64 aiffLimitBytes = 2040109465LL;   ///< 95 % of 2^31
    static constexpr juce::int64 rf64ThresholdBytes = 4294967296LL;
    static constexpr juce::int64 streamingMarginBytes = 67108864LL;

    /** Source, sample count, memory, disk and format; the first failure wins. */
    static RenderPreflightResult validate (const RenderPreflightRequest& request);

    /** As validate without the memory check, plus the streaming disk budget
        (final output, pass-1 temporary file and a kept prior destination). */
    static RenderPreflightResult validateForStreaming (const RenderPreflightRequest& request);

    static RenderPreflightResult validateSource (const RenderPreflightRequest& request);
    static RenderPreflightResult validateSampleCount (const RenderPreflightRequest& request);
    static RenderPreflightResult validateMemory (const RenderPreflightRequest& request);
    static RenderPreflightResult validateDiskSpace (const RenderPreflightRequest& request);

    /** AIFF above its header limit fails; WAV above 4 GiB passes with a
        warning (JUCE's WAV writer switches to an RF64 header there). */
    static RenderPreflightResult validateFormatLimits (const RenderPreflightRequest& request);

    /** Raw PCM size, scaled for FLAC (0.7) and MP3/Ogg (0.2). */
    static juce::int64 estimateOutputBytes (juce::int64 samples, int channels, int bits, const juce::String& formatExtension);

    /** samples × channels × whole bytes per sample; 0 for any argument ≤ 0. */
    static juce::int64 computeOutputBytes (juce::int64 samples, int channels, int bits);

    /** "1h 2m 5s", "1m 5s", "59s"; "0s" for negative or non-finite values. */
    static juce::String formatDuration (double seconds);

    /** Free bytes for the output's volume; replaceable by tests (null restores the real query). */
    using FreeSpaceQuery = juce::int64 (*) (const juce::File& folder);
    static void setFreeSpaceQueryForTests (FreeSpaceQuery query);

private:
    static RenderPreflightResult runChecks (const RenderPreflightRequest& request, bool streaming);
};

} // namespace sorvel
