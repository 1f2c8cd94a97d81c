#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <vector>

/** Cue points stored inside audio files (the RIFF "cue " chunk and its
    "LIST"/"adtl" labels). Nothing here parses or assembles those bytes: the
    framework's WAV reader exposes them as metadata pairs and its WAV writer
    builds them from pairs, so every function works on the pairs. Free
    functions without state; any thread but the audio thread. */
namespace sorvel::library
{

/** A marker read from a file. */
struct CueMarker
{
    juce::int64 sampleOffset = 0;
    double seconds = 0.0;           ///< 0 when the file's rate is unknown
    juce::String label;             ///< empty when no label carries the cue's identifier
};

/** One marker to be written into metadata pairs. */
struct CueWriteEntry
{
    juce::int64 sampleOffset = 0;   ///< 0 .. 2147483647 (the writer parses it as a signed 32-bit number)
    juce::String text;              ///< preferred label; control characters are dropped
    juce::String fallbackName;      ///< used when text is blank; empty: "marker <n>"
};

/** A caller's marker for bakeCueMarkersIntoCopy. */
struct BakeMarker
{
    juce::int64 sampleOffset = 0;
    juce::String label;
};

struct MarkerBakeOptions
{
    int blockSize = 8192;                         ///< clamped to 256 .. 1048576
    juce::StringPairArray metadata;               ///< other WAV pairs for the copy; its cue keys are replaced
    const std::atomic<bool>* cancelFlag = nullptr;
};

struct MarkerBakeResult
{
    bool ok = false;
    juce::String error;
    juce::File destination;
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool usesFloatingPoint = false;
    juce::int64 samplesWritten = 0;               ///< counted on failure too
    int markerCount = 0;
};

/** The most cue points and labels a reader believes, and the most markers it
    reserves room for up front, whatever a file declares. */
inline constexpr int kMaxDeclaredCuePoints = 1048576;
inline constexpr int kCueMarkerReserveLimit = 4096;

/** The file's cue markers, sorted by offset (stable; duplicates stay). Empty
    when no reader opens it or it has no cue metadata. Cues with a malformed
    offset, or at or past the file's end, are skipped. */
std::vector<CueMarker> readCueMarkers (const juce::File& file);

/** The same, from a reader's pairs, its rate and its length in frames. */
std::vector<CueMarker> cueMarkersFromMetadata (const juce::StringPairArray& metadata, double sampleRate, juce::int64 lengthInSamples);

/** Removes every cue, label, note and region pair. */
void clearCueMetadata (juce::StringPairArray& metadata);

/** Replaces the cue pairs by the entries, in order. False (and no cue pairs
    left) when an offset lies outside 0 .. 2147483647. */
bool writeCueMetadata (juce::StringPairArray& metadata, const std::vector<CueWriteEntry>& entries);

/** One marker where each source begins in their concatenation, labelled with
    the source's file name. The lengths are the sources' lengths as written
    into the output. False (no cue pairs left) when the counts differ, a
    length is negative, or an offset cannot be written. */
bool buildBoundaryCueMetadata (juce::StringPairArray& metadata, const std::vector<juce::File>& sources,
                               const std::vector<juce::int64>& outputLengths);

/** Drops markers that are negative or at or past the length (when it is above
    0), sorts the rest stably, keeps the first marker of each offset (an empty
    label is filled from a later duplicate) and names them. */
std::vector<CueWriteEntry> prepareBakeMarkers (const std::vector<BakeMarker>& markers, juce::int64 sourceLength);

/** Writes a new copy of source at destination carrying the prepared markers.
    The source is only read; the copy goes through a staging sibling and
    arrives complete or not at all. */
MarkerBakeResult bakeCueMarkersIntoCopy (const juce::File& source, const juce::File& destination,
                                         const std::vector<BakeMarker>& markers, const MarkerBakeOptions& options);

} // namespace sorvel::library
