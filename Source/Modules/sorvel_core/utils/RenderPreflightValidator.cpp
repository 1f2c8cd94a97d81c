#include "RenderPreflightValidator.h"

#include <sorvel_core/platform/VolumeSpace.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace sorvel
{

namespace
{
    std::atomic<RenderPreflightValidator::FreeSpaceQuery> preflightFreeSpaceQuery { nullptr };

    juce::int64 preflightFreeBytes (const juce::File& folder)
    {
        if (auto* query = preflightFreeSpaceQuery.load())
            return query (folder);
        return platform::freeBytesOnVolume (folder);
    }

    RenderPreflightResult preflightFail (const juce::String& message) { return { false, message, {} }; }

    juce::String preflightGigabytes (juce::int64 bytes) { return juce::String ((double) bytes / 1073741824.0, 1); }
    juce::String preflightMegabytes (juce::int64 bytes) { return juce::String (bytes / 1048576); }

    /** Shortest decimal form with at most six significant digits: 44.1, 48. */
    juce::String preflightShortNumber (double value)
    {
        juce::String text (value, 6 - juce::jmax (1, (int) std::floor (std::log10 (std::abs (value) + 1e-12)) + 1));
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text;
    }

    juce::String preflightKilohertz (double sampleRate) { return preflightShortNumber (sampleRate / 1000.0); }

    int preflightOutputChannels (const RenderPreflightRequest& request)
    {
        return request.outputChannels > 0 ? request.outputChannels : request.renderChannels;
    }

    juce::String preflightJoinWarnings (const RenderPreflightResult& a, const RenderPreflightResult& b)
    {
        juce::StringArray warnings;
        for (auto* r : { &a, &b })
            if (r->warning.isNotEmpty())
                warnings.add (r->warning);
        return warnings.joinIntoString ("\n");
    }

    RenderPreflightResult preflightStreamingBudget (const RenderPreflightRequest& request)
    {
        if (request.outputFile == juce::File() || (request.tempSizeBytes <= 0 && ! request.preservePriorDestination))
            return {};

        const auto folder = request.outputFile.getParentDirectory();
        const auto free = preflightFreeBytes (folder);
        if (free <= 0)
            return {};

        const auto required = RenderPreflightValidator::estimateOutputBytes (request.outputLengthSamples, preflightOutputChannels (request),
                                                                             request.bitsPerSample, request.formatExtension)
                            + request.tempSizeBytes
                            + (request.preservePriorDestination ? request.priorDestinationBytes : 0)
                            + RenderPreflightValidator::streamingMarginBytes;
        if (free >= required)
            return {};

        return preflightFail ("Insufficient disk space for streaming render. "
                              + juce::String (request.tempSizeBytes > 0 ? "Pass-1 temp + final" : "Final") + " output"
                              + (request.preservePriorDestination ? " + preserved prior destination" : "")
                              + " estimated at " + preflightMegabytes (required) + " MB but only " + preflightMegabytes (free)
                              + " MB available on " + platform::mountPathOf (folder) + ".");
    }
} // namespace

void RenderPreflightValidator::setFreeSpaceQueryForTests (FreeSpaceQuery query) { preflightFreeSpaceQuery.store (query); }

RenderPreflightResult RenderPreflightValidator::validateSource (const RenderPreflightRequest& request)
{
    if (request.inputLengthSamples <= 0)
        return preflightFail ("Input file is empty (0 samples)");
    if (request.sampleRate <= 0.0)
        return preflightFail ("Input file has invalid sample rate (" + preflightShortNumber (request.sampleRate) + " Hz)");
    if (request.inputChannels <= 0)
        return preflightFail ("Input file has " + juce::String (request.inputChannels) + " audio channels");
    if (request.inputChannels > 64)
        return preflightFail ("Input file has " + juce::String (request.inputChannels) + " audio channels (maximum supported: 64)");
    return {};
}

RenderPreflightResult RenderPreflightValidator::validateSampleCount (const RenderPreflightRequest& request)
{
    const auto count = request.outputLengthSamples;
    if (count <= 0)
        return preflightFail ("Output sample count is invalid (" + juce::String (count) + ")");
    if (count > kPracticalMaxOutputSamples)
        return preflightFail ("Output exceeds the maximum sample count (" + juce::String (count) + " samples = "
                              + formatDuration (request.sampleRate > 0.0 ? (double) count / request.sampleRate : 0.0)
                              + " at " + preflightKilohertz (request.sampleRate) + "k Hz). The practical limit is "
                              + juce::String (kPracticalMaxOutputSamples)
                              + " samples (beyond which an 8-channel float buffer would overflow a 64-bit byte count). "
                                "Try processing a shorter file segment or reducing the sample rate.");
    return {};
}

RenderPreflightResult RenderPreflightValidator::validateMemory (const RenderPreflightRequest& request)
{
    // In doubles: the product may pass the 64-bit range before the limit test refuses it.
    double required = 4.0 * (double) request.outputLengthSamples * (double) request.renderChannels;
    if (request.outputChannels != request.renderChannels)
        required += 4.0 * (double) request.outputLengthSamples * (double) request.outputChannels;

    const auto limit = computePerRenderMemoryLimit (getInstalledMemoryMb());
    if (required <= (double) limit)
        return {};

    return preflightFail ("File too large for in-memory rendering: requires " + juce::String (required / 1073741824.0, 1)
                          + " GB (limit: " + preflightGigabytes (limit) + " GB). Input: " + juce::String (request.inputChannels)
                          + " channels, " + formatDuration ((double) request.inputLengthSamples / request.sampleRate) + " at "
                          + preflightKilohertz (request.sampleRate)
                          + " kHz. Consider splitting the file into shorter segments before processing.");
}

RenderPreflightResult RenderPreflightValidator::validateDiskSpace (const RenderPreflightRequest& request)
{
    if (request.outputFile == juce::File())
        return {};

    const auto folder = request.outputFile.getParentDirectory();
    const auto free = preflightFreeBytes (folder);
    if (free <= 0)
    {
        juce::Logger::writeToLog ("RenderPreflightValidator: Could not query disk space for " + folder.getFullPathName()
                                  + " (returned " + juce::String (free) + "), skipping disk check");
        return {};
    }

    const auto estimate = estimateOutputBytes (request.outputLengthSamples, preflightOutputChannels (request),
                                               request.bitsPerSample, request.formatExtension);
    if ((double) free >= (double) estimate * 1.1)
        return {};

    return preflightFail ("Insufficient disk space. Output file estimated at " + preflightMegabytes (estimate) + " MB but only "
                          + preflightMegabytes (free) + " MB available on " + platform::mountPathOf (folder) + ".");
}

RenderPreflightResult RenderPreflightValidator::validateFormatLimits (const RenderPreflightRequest& request)
{
    const auto bytes = computeOutputBytes (request.outputLengthSamples, preflightOutputChannels (request), request.bitsPerSample);
    const auto format = request.formatExtension.toLowerCase();

    if ((format == "aiff" || format == "aif") && bytes > aiffLimitBytes)
        return preflightFail ("Output estimated at " + preflightGigabytes (bytes)
                              + " GB, which exceeds the AIFF format limit (~2 GB). AIFF uses signed 32-bit header fields. "
                                "Use WAV or FLAC format instead.");

    if (format == "wav" && bytes > rf64ThresholdBytes)
        return { true, {}, "Output will exceed 4 GB and will be saved as RF64/WAV. RF64 is supported by Pro Tools 10+, Reaper, "
                           "Audacity, and most modern DAWs. Older software may not read RF64 files." };
    return {};
}

RenderPreflightResult RenderPreflightValidator::validate (const RenderPreflightRequest& request)
{
    return runChecks (request, false);
}

RenderPreflightResult RenderPreflightValidator::validateForStreaming (const RenderPreflightRequest& request)
{
    return runChecks (request, true);
}

RenderPreflightResult RenderPreflightValidator::runChecks (const RenderPreflightRequest& request, bool streaming)
{
    for (auto* check : { &validateSource, &validateSampleCount })
        if (auto r = check (request); ! r.ok)
            return r;
    if (! streaming)
        if (auto r = validateMemory (request); ! r.ok)
            return r;

    const auto disk = validateDiskSpace (request);
    if (! disk.ok) return disk;
    const auto format = validateFormatLimits (request);
    if (! format.ok) return format;
    if (streaming)
        if (auto budget = preflightStreamingBudget (request); ! budget.ok)
            return budget;
    return { true, {}, preflightJoinWarnings (disk, format) };
}

juce::int64 RenderPreflightValidator::computeOutputBytes (juce::int64 samples, int channels, int bits)
{
    if (samples <= 0 || channels <= 0 || bits <= 0)
        return 0;
    // Sample counts up to 2^58 times 64 channels leave the 64-bit range: saturate.
    const auto bytesPerSample = (juce::int64) (bits / 8);
    if ((double) samples * (double) channels * (double) bytesPerSample >= 9.2e18)
        return std::numeric_limits<juce::int64>::max();
    return samples * channels * bytesPerSample;
}

juce::int64 RenderPreflightValidator::estimateOutputBytes (juce::int64 samples, int channels, int bits,
                                                           const juce::String& formatExtension)
{
    const auto raw = computeOutputBytes (samples, channels, bits);
    const auto extension = formatExtension.fromLastOccurrenceOf (".", false, false).toLowerCase();
    if (extension == "flac")
        return (juce::int64) ((double) raw * 0.7);
    if (extension == "mp3" || extension == "ogg")
        return (juce::int64) ((double) raw * 0.2);
    return raw;
}

juce::String RenderPreflightValidator::formatDuration (double seconds)
{
    if (! std::isfinite (seconds) || seconds < 0.0)
        return "0s";
    const auto s = (juce::int64) seconds;
    const auto h = s / 3600, m = (s % 3600) / 60, r = s % 60;
    if (h > 0) return juce::String (h) + "h " + juce::String (m) + "m " + juce::String (r) + "s";
    if (m > 0) return juce::String (m) + "m " + juce::String (r) + "s";
    return juce::String (r) + "s";
}

} // namespace sorvel
