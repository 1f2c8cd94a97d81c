#include "CueMarkerResolver.h"
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <algorithm>
#include <cmath>

namespace sorvel::library
{

juce::int64 resolveLibraryFileIdByPath (LibraryDatabase& db, const juce::File& file)
{
    if (! file.existsAsFile())
        return -1;

    // Exact comparison of resolved paths: Linux names are case-sensitive, and
    // a link or ".." must not make two different files look alike.
    const auto wanted = canonicalisePath (file);
    juce::int64 found = -1;
    db.queryRows ("SELECT af.id, lr.root_path, af.relative_path FROM audio_files af JOIN library_roots lr ON lr.id = af.root_id "
                  "WHERE af.filename = ? AND af.availability = 'ok'",
                  { file.getFileName() },
                  [&] (const juce::StringArray& row)
                  {
                      if (row.size() < 3)
                          return true;
                      const auto candidate = juce::File (row[1]).getChildFile (row[2]);
                      const auto canonical = canonicalisePath (candidate);
                      if (candidate.getFullPathName() == file.getFullPathName() || (wanted.isNotEmpty() && canonical == wanted))
                      {
                          found = row[0].getLargeIntValue();
                          return false;
                      }
                      return true;
                  });
    return found;
}

std::vector<WaveformMarker> cueMarkersToWaveformMarkers (const std::vector<CueMarker>& markers)
{
    std::vector<WaveformMarker> converted;
    converted.reserve (markers.size());
    for (const auto& marker : markers)
        converted.push_back ({ marker.seconds, marker.label, true });
    return converted;
}

std::vector<WaveformMarker> mergeDetectedMarkers (std::vector<WaveformMarker> merged, const std::vector<juce::int64>& detected,
                                                  double sampleRate, const dsp::MarkerDetectParams& params)
{
    if (sampleRate > 0.0)
    {
        const double tolerance = std::max (0.0, (double) params.hopMs) / 1000.0;
        const auto seamCount = merged.size();
        for (auto offset : detected)
        {
            if (offset < 0)
                continue;
            const double time = (double) offset / sampleRate;
            // Only seams hide a detection; neighbouring detections all stay.
            const bool nearSeam = std::any_of (merged.begin(), merged.begin() + (std::ptrdiff_t) seamCount, [&] (const WaveformMarker& m)
                                               { return m.emphasised && tolerance >= std::abs (m.sourceTime - time); });
            if (! nearSeam)
                merged.push_back ({ time, {}, false });
        }
    }
    std::stable_sort (merged.begin(), merged.end(), [] (const WaveformMarker& a, const WaveformMarker& b)
    {
        if (a.sourceTime != b.sourceTime)
            return a.sourceTime < b.sourceTime;
        return a.emphasised && ! b.emphasised;
    });
    return merged;
}

std::vector<WaveformMarker> resolveMarkersWithCache (LibraryDatabase& db, const juce::File& file, const dsp::MarkerDetectParams& params,
                                                     const MarkerDetectFunction& detect, const std::vector<WaveformMarker>& inFile,
                                                     const std::atomic<bool>* cancelFlag, const std::function<bool()>& shouldStore)
{
    const auto fileId = resolveLibraryFileIdByPath (db, file);
    const auto key = makeCueMarkerCacheKey (file, markerParamsHash (params));

    if (fileId > 0)
    {
        if (auto cached = getCachedDetectedMarkers (db, fileId, key))
        {
            double rate = 0.0;
            if (auto reader = createReaderForFile (file))
                rate = std::max (0.0, reader->sampleRate);
            return mergeDetectedMarkers (inFile, *cached, rate, params);
        }
    }

    if ((cancelFlag != nullptr && cancelFlag->load()) || ! detect)
        return inFile;
    const auto result = detect (file, params, cancelFlag);
    if (! result.success)
        return inFile;

    const bool offsetsValid = std::none_of (result.markers.begin(), result.markers.end(), [] (juce::int64 o) { return o < 0; });
    if (fileId > 0 && (! shouldStore || shouldStore()) && key.fileSize >= 0 && key.mtimeMs >= 0 && offsetsValid)
        putCachedDetectedMarkers (db, fileId, key, result.markers);
    return mergeDetectedMarkers (inFile, result.markers, result.sampleRate, params);
}

} // namespace sorvel::library
