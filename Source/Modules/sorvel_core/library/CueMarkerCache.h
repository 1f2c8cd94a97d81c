#pragma once

#include "LibraryDatabase.h"
#include <sorvel_core/dsp/TransientMarkerDetector.h>
#include <optional>
#include <vector>

/** The cache of detected transient markers in audio_cue_markers: one row per
    marker of a file, every row carrying the key it was detected under. A
    lookup hits only while the file's size, modification time and the
    detector parameters' hash all match. */
namespace sorvel::library
{

struct CueMarkerCacheKey
{
    juce::int64 fileSize = 0;
    juce::int64 mtimeMs = 0;
    juce::String paramsHash;
};

/** The cached offsets (ascending) when every row of the file carries the
    key; nothing on a miss, a failed query or when the file has no rows (so a
    file without detections is detected again). */
std::optional<std::vector<juce::int64>> getCachedDetectedMarkers (LibraryDatabase& db, juce::int64 fileId, const CueMarkerCacheKey& key);

/** Replaces the file's rows by the offsets (positions 0, 1, ...) in one
    write transaction. False, with nothing written, for a file id below 1,
    a negative size, mtime or offset, or a failed transaction. */
bool putCachedDetectedMarkers (LibraryDatabase& db, juce::int64 fileId, const CueMarkerCacheKey& key,
                               const std::vector<juce::int64>& offsets);

/** A 64-bit FNV-1a fold of every parameter in declaration order, as 16
    lower-case hex digits: equal parameters give equal texts, any changed
    field another one. */
juce::String markerParamsHash (const dsp::MarkerDetectParams& params);

/** The file's current size and modification time with the hash. */
CueMarkerCacheKey makeCueMarkerCacheKey (const juce::File& file, const juce::String& paramsHash);

} // namespace sorvel::library
