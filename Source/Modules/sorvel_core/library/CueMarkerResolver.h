#pragma once

#include "CueMarkerCache.h"
#include "CueMarkers.h"
#include "WaveformMarker.h"
#include <functional>

/** The markers the library's waveform view shows for one file: its cue
    points (seams) merged with detected transients, the detections cached
    per file row, size, mtime and detector parameters. */
namespace sorvel::library
{

/** Runs a detector on a whole file; the flag may be null. */
using MarkerDetectFunction = std::function<dsp::MarkerDetectResult (const juce::File&, const dsp::MarkerDetectParams&,
                                                                     const std::atomic<bool>*)>;

/** The audio_files id of an available library file, or -1. The file's
    canonical path must equal the row's rebuilt path exactly. */
juce::int64 resolveLibraryFileIdByPath (LibraryDatabase& db, const juce::File& file);

/** Seams: time and label kept, emphasised, same order. */
std::vector<WaveformMarker> cueMarkersToWaveformMarkers (const std::vector<CueMarker>& markers);

/** Adds the detections (skipping negative offsets and those within hopMs of
    a seam; none at a rate of 0 or less) and sorts by time, seams first at
    equal times. */
std::vector<WaveformMarker> mergeDetectedMarkers (std::vector<WaveformMarker> inFile, const std::vector<juce::int64>& detected,
                                                  double sampleRate, const dsp::MarkerDetectParams& params);

/** The in-file markers merged with the cached detections when the cache
    hits, else with a fresh detection (stored when the file is a library file
    and shouldStore allows it). Cancelled or failed detection: the in-file
    markers alone. */
std::vector<WaveformMarker> resolveMarkersWithCache (LibraryDatabase& db, const juce::File& file, const dsp::MarkerDetectParams& params,
                                                     const MarkerDetectFunction& detect, const std::vector<WaveformMarker>& inFile,
                                                     const std::atomic<bool>* cancelFlag, const std::function<bool()>& shouldStore);

} // namespace sorvel::library
