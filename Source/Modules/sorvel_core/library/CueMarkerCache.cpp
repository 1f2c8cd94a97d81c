#include "CueMarkerCache.h"
#include <cstring>

namespace sorvel::library
{

namespace
{
    struct CueCacheFnv
    {
        juce::uint64 state = 0x14650fb0739d0383ULL;

        void fold (juce::uint64 value)
        {
            for (int i = 0; i < 8; ++i)
            {
                state ^= (value >> (8 * i)) & 0xffu;
                state *= 0x100000001b3ULL;
            }
        }

        void foldSigned (int value) { fold ((juce::uint64) (juce::int64) value); }

        void foldFloat (float value)
        {
            juce::uint32 bits = 0;
            std::memcpy (&bits, &value, sizeof (bits));
            fold ((juce::uint64) bits);
        }
    };
} // namespace

std::optional<std::vector<juce::int64>> getCachedDetectedMarkers (LibraryDatabase& db, juce::int64 fileId, const CueMarkerCacheKey& key)
{
    std::vector<juce::int64> offsets;
    bool stale = false, anyRow = false;
    const auto sizeText = juce::String (key.fileSize), mtimeText = juce::String (key.mtimeMs);
    const auto queried = db.queryRows ("SELECT sample_offset, source_file_size, source_mtime_ms, params_hash FROM audio_cue_markers "
                                       "WHERE file_id = ? ORDER BY position",
                                       { juce::String (fileId) },
                                       [&] (const juce::StringArray& row)
                                       {
                                           anyRow = true;
                                           if (row.size() < 4 || row[1] != sizeText || row[2] != mtimeText || row[3] != key.paramsHash)
                                           {
                                               stale = true;
                                               return false;
                                           }
                                           offsets.push_back (row[0].getLargeIntValue());
                                           return true;
                                       });
    if (queried.failed() || ! anyRow || stale)
        return std::nullopt;
    std::sort (offsets.begin(), offsets.end());
    return offsets;
}

bool putCachedDetectedMarkers (LibraryDatabase& db, juce::int64 fileId, const CueMarkerCacheKey& key,
                               const std::vector<juce::int64>& offsets)
{
    if (fileId < 1 || key.fileSize < 0 || key.mtimeMs < 0)
        return false;
    if (std::any_of (offsets.begin(), offsets.end(), [] (juce::int64 o) { return o < 0; }))
        return false;

    const auto id = juce::String (fileId);
    std::vector<juce::StringArray> rows;
    rows.reserve (offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        rows.push_back ({ id, juce::String ((juce::int64) i), juce::String (offsets[i]), juce::String (key.fileSize),
                          juce::String (key.mtimeMs), key.paramsHash });

    return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn)
    {
        auto removed = txn.execBatch ("DELETE FROM audio_cue_markers WHERE file_id = ?", { { id } });
        if (removed.failed() || rows.empty())
            return removed;
        return txn.execBatch ("INSERT INTO audio_cue_markers (file_id, position, sample_offset, source_file_size, source_mtime_ms, params_hash) "
                              "VALUES (?, ?, ?, ?, ?, ?)",
                              rows);
    }).wasOk();
}

juce::String markerParamsHash (const dsp::MarkerDetectParams& params)
{
    CueCacheFnv fnv;
    fnv.foldSigned (params.mode);
    for (float value : { params.openThresholdDb, params.adaptiveMarginDb, params.absoluteFloorDb, params.hysteresisDb, params.rearmMs,
                         params.minSpacingMs, params.preRollMs, params.windowMs, params.hopMs })
        fnv.foldFloat (value);
    fnv.foldSigned (params.maxMarkers);
    return juce::String::toHexString ((juce::int64) fnv.state).paddedLeft ('0', 16);
}

CueMarkerCacheKey makeCueMarkerCacheKey (const juce::File& file, const juce::String& paramsHash)
{
    return { file.getSize(), file.getLastModificationTime().toMilliseconds(), paramsHash };
}

} // namespace sorvel::library
