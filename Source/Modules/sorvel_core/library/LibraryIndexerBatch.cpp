#include "private/LibraryIndexerScanJob.h"
#include "CloudStubDetector.h"
#include "LibraryBindText.h"
#include "LibraryLog.h"
#include "WavCoreStream.h"
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel::library
{
namespace
{
constexpr const char* kIndexerComponent = "LibraryIndexer";
constexpr size_t kPathsPerIdQuery = 500;
constexpr size_t kRowsPerAnalysisReset = 250;


/** Format family of an upper-case format or extension (dots removed). */
juce::String formatFamily (const juce::String& upper)
{
    if (upper == "WAV" || upper == "BWF" || upper == "WAVE")   return "wav_bwf";
    if (upper == "RF64" || upper == "BW64" || upper == "W64")  return "rf64_bw64";
    if (upper == "AIF" || upper == "AIFF" || upper == "AIFC")  return "aiff";
    if (upper == "FLAC")                                       return "flac";
    if (upper == "MP3")                                        return "mp3_id3";
    if (upper == "M4A" || upper == "AAC" || upper == "MP4")    return "aac_mp4";
    return "unknown";
}

juce::String extensionWithoutDots (const juce::File& file)
{
    return file.getFileExtension().removeCharacters (".");
}

bool isWaveFamilyExtension (const juce::String& lowerExtension)
{
    return lowerExtension == "wav" || lowerExtension == "bwf" || lowerExtension == "rf64" || lowerExtension == "w64" || lowerExtension == "wave";
}

/** The chunk walk of a wave-family file (an empty layout for anything else). */
RiffLayout walkWaveFile (const juce::File& file, bool waveFamily)
{
    if (! waveFamily)
        return {};

    juce::FileInputStream in (file);
    return in.openedOk() ? parseRiffChunks (in, file.getSize()) : RiffLayout();
}

/** A reader for the file. A RIFF/WAVE file is read through the view of its
    fmt, bext and data chunks, so its XML chunks never reach the framework's
    unbounded parser; a WAVE walk without fmt or data gives no reader. */
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, const RiffLayout& layout)
{
    if (! layout.isRiff || layout.formType != riffFourCC ("WAVE"))
        return createReaderForFile (file);

    auto view = createWavCoreStream (file, layout);
    if (view == nullptr)
        return {};

    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (view.release(), true));
}
} // namespace

//==============================================================================
// One file

void LibraryIndexer::ScanJob::processFile (const juce::File& file, const juce::String& relativePath)
{
    PendingFileRow row;
    row.relativePath = relativePath;
    row.filename = file.getFileName();
    row.fileSize = file.getSize();
    row.mtime = file.getLastModificationTime().toMilliseconds();
    row.format = extensionWithoutDots (file).toUpperCase();
    row.ucs = UcsFilenameParser::parse (row.filename);

    if (isCloudPlaceholderFile (file))
    {
        // Never opened: reading a placeholder would download it.
        row.availability = "cloud_stub";
        pendingRows.push_back (std::move (row));
        ++cloudStubs;
        lastPath = relativePath;
        return;
    }

    const auto waveFamily = isWaveFamilyExtension (extensionWithoutDots (file).toLowerCase());
    const auto layout = walkWaveFile (file, waveFamily);

    auto reader = openReader (file, layout);
    if (reader == nullptr)
    {
        quarantineFile (file, "unknown_format", "no reader for an allowlisted extension");
        return;
    }

    row.durationSec = reader->sampleRate > 0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
    row.sampleRate = (juce::int32) reader->sampleRate;
    row.channels = (juce::int32) reader->numChannels;
    row.bitDepth = (juce::int32) reader->bitsPerSample;
    row.availability = "ok";
    row.readerDescription = reader->metadataValues.getValue ("bwav description", {});
    row.readerOriginator = reader->metadataValues.getValue ("bwav originator", {});
    row.readerOriginatorReference = reader->metadataValues.getValue ("bwav originator ref", {});
    row.readByReader = true;
    reader.reset();

    if (waveFamily && layout.isRiff)
    {
        if (juce::FileInputStream chunkStream (file); chunkStream.openedOk())
            row.bwf = readBwfMetadata (layout, chunkStream);

        if (row.bwf.ixmlProblem.isNotEmpty())
            logLine (LogLevelWarn, kIndexerComponent, row.bwf.ixmlProblem + ": " + file.getFullPathName());
    }

    pendingRows.push_back (std::move (row));

    if (resumable && priorQuarantined.count (file.getFullPathName()) > 0)
        pendingUnquarantine.push_back (file.getFullPathName());

    lastPath = relativePath;
}

void LibraryIndexer::ScanJob::quarantineFile (const juce::File& file, const juce::String& category, const juce::String& message)
{
    const auto fullPath = file.getFullPathName();
    if (quarantinedThisRun.count (fullPath) > 0)
        return;

    pendingQuarantine.push_back ({ fullPath, category, message, resumable && priorQuarantined.count (fullPath) > 0 });
    quarantinedThisRun.insert (fullPath);
}

juce::int64 LibraryIndexer::ScanJob::countNewQuarantines() const
{
    juce::int64 n = 0;
    for (auto& e : pendingQuarantine)
        if (! e.isReattempt)
            ++n;
    n -= (juce::int64) pendingUnquarantine.size();

    return filesQuarantined + n < 0 ? -filesQuarantined : n;
}

//==============================================================================
// One batch, inside its write transaction. Every value is bound, never spliced
// into the statement text: paths and metadata come from the user's files.

juce::Result LibraryIndexer::ScanJob::commitBatchClosure (LibraryDatabase::WriteTxn& txn, juce::int64 discovered, juce::int64 indexed,
                                                         juce::int64 quarantined, const juce::String& lastPathValue, juce::int64 lastMtime)
{
    const auto now = integerBindText (libraryNowMs());
    const auto root = integerBindText (rootId);

    if (! pendingRows.empty())
    {
        std::vector<juce::StringArray> binds;
        binds.reserve (pendingRows.size());
        for (auto& r : pendingRows)
            binds.push_back ({ root, r.relativePath, r.filename, integerBindText (r.fileSize), integerBindText (r.mtime), doubleBindText (r.durationSec),
                               integerBindText (r.sampleRate), integerBindText (r.channels), integerBindText (r.bitDepth), r.format, r.ucs.catId,
                               r.ucs.category, r.ucs.subcategory, r.ucs.fxName, now, r.availability, r.readByReader ? "1" : "0" });

        auto res = txn.execBatch (
            "INSERT INTO audio_files (root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, channels, bit_depth, "
            "format, ucs_cat_id, ucs_category, ucs_subcategory, ucs_fx_name, indexed_at, availability, metadata_reader_version) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(root_id, relative_path) DO UPDATE SET "
            "file_size=excluded.file_size, mtime=excluded.mtime, duration_sec=excluded.duration_sec, sample_rate=excluded.sample_rate, "
            "channels=excluded.channels, bit_depth=excluded.bit_depth, format=excluded.format, ucs_cat_id=excluded.ucs_cat_id, "
            "ucs_category=excluded.ucs_category, ucs_subcategory=excluded.ucs_subcategory, ucs_fx_name=excluded.ucs_fx_name, "
            "indexed_at=excluded.indexed_at, availability=excluded.availability, metadata_reader_version=excluded.metadata_reader_version",
            binds);
        if (res.failed())
            return res;
    }

    if (! pendingQuarantine.empty())
    {
        std::vector<juce::StringArray> bumps, inserts;
        for (auto& e : pendingQuarantine)
        {
            if (e.isReattempt)
                bumps.push_back ({ now, e.errorCategory, e.errorMessage, root, e.fullPath });
            else
                inserts.push_back ({ root, e.fullPath, e.errorCategory, e.errorMessage, now, now });
        }

        if (! bumps.empty())
            if (auto res = txn.execBatch ("UPDATE scan_quarantine SET attempt_count = attempt_count + 1, last_attempted = ?, "
                                          "error_category = ?, error_message = ? WHERE root_id = ? AND full_path = ?", bumps); res.failed())
                return res;

        if (! inserts.empty())
            if (auto res = txn.execBatch ("INSERT INTO scan_quarantine (root_id, full_path, error_category, error_message, first_seen_at, "
                                          "last_attempted) VALUES (?,?,?,?,?,?)", inserts); res.failed())
                return res;
    }

    if (! pendingUnquarantine.empty())
    {
        std::vector<juce::StringArray> deletes;
        for (auto& path : pendingUnquarantine)
            deletes.push_back ({ root, path });
        if (auto res = txn.execBatch ("DELETE FROM scan_quarantine WHERE root_id = ? AND full_path = ?", deletes); res.failed())
            return res;
    }

    if (! pendingRows.empty())
    {
        // Ids, notes and tagger text, read back inside this transaction.
        ResolvedIds resolved;
        for (size_t start = 0; start < pendingRows.size(); start += kPathsPerIdQuery)
        {
            const auto end = juce::jmin (pendingRows.size(), start + kPathsPerIdQuery);
            juce::StringArray binds { root }, marks;
            for (auto i = start; i < end; ++i)
            {
                binds.add (pendingRows[i].relativePath);
                marks.add ("?");
            }

            auto res = txn.queryRows ("SELECT af.relative_path, af.id, COALESCE(um.notes, ''), "
                                      "TRIM(COALESCE(mt.clap_keywords, '') || ' ' || COALESCE(mt.auto_description, '')) "
                                      "FROM audio_files af LEFT JOIN user_metadata um ON um.file_id = af.id "
                                      "LEFT JOIN ml_tags mt ON mt.file_id = af.id "
                                      "WHERE af.root_id = ? AND af.relative_path IN (" + marks.joinIntoString (",") + ")",
                                      binds, [&resolved] (const juce::StringArray& row)
                                      {
                                          if (row.size() >= 4)
                                              resolved[row[0]] = { row[1].getLargeIntValue(), row[2], row[3] };
                                          return true;
                                      });
            if (res.failed())
                return res;
        }

        if (auto res = writeFtsRows (txn, "library_fts", resolved); res.failed())
            return res;
        if (auto res = writeFtsRows (txn, "library_substring_fts", resolved); res.failed())
            return res;

        // A changed file's loudness analysis no longer describes it.
        for (size_t start = 0; start < pendingRows.size(); start += kRowsPerAnalysisReset)
        {
            const auto end = juce::jmin (pendingRows.size(), start + kRowsPerAnalysisReset);
            juce::StringArray binds, tuples;
            for (auto i = start; i < end; ++i)
            {
                auto it = resolved.find (pendingRows[i].relativePath);
                if (it == resolved.end())
                    continue;
                tuples.add ("(CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER))");
                binds.addArray ({ integerBindText (it->second.id), integerBindText (pendingRows[i].mtime), integerBindText (pendingRows[i].fileSize) });
            }

            if (tuples.isEmpty())
                continue;

            auto res = txn.execBatch ("WITH v(fid, m, s) AS (VALUES " + tuples.joinIntoString (", ") + ") "
                                      "UPDATE audio_analysis SET analysis_status='pending', analysis_error=NULL, lufs_integrated=NULL, "
                                      "lufs_momentary_head=NULL, true_peak_dbfs=NULL, rms_dbfs=NULL, spectral_centroid_hz=NULL, "
                                      "spectral_rolloff95_hz=NULL, zero_crossing_rate=NULL, transient_density_hz=NULL, brightness_score=NULL "
                                      "FROM v WHERE audio_analysis.file_id = v.fid "
                                      "AND (audio_analysis.analyzed_mtime != v.m OR audio_analysis.analyzed_file_size != v.s)",
                                      { binds });
            if (res.failed())
                return res;
        }

        std::vector<juce::StringArray> upserts, deletes;
        for (auto& r : pendingRows)
        {
            auto it = resolved.find (r.relativePath);
            if (! r.readByReader || it == resolved.end())
                continue;

            const auto id = integerBindText (it->second.id);
            const auto& b = r.bwf;
            if (b.hasBext || b.hasIxml)
                upserts.push_back ({ id, b.bextDescription, b.bextOriginator, b.bextOriginatorReference, b.bextOriginationDate,
                                     b.bextOriginationTime, b.hasTimeReference ? juce::String ((juce::uint64) b.bextTimeReference) : juce::String(),
                                     b.bextCodingHistory, b.bextUmid, b.ixmlProject, b.ixmlScene, b.ixmlTake, b.ixmlNote,
                                     b.ixmlCircled >= 0 ? integerBindText (b.ixmlCircled) : juce::String(),
                                     b.ixmlTrackListJson, b.ixmlUserTags, b.ixmlUserJson });
            else
                deletes.push_back ({ id });
        }

        if (! upserts.empty())
            if (auto res = txn.execBatch (
                    "INSERT INTO bwf_metadata (file_id, bext_description, bext_originator, bext_originator_reference, bext_origination_date, "
                    "bext_origination_time, bext_time_reference, bext_coding_history, bext_umid, ixml_project, ixml_scene, ixml_take, "
                    "ixml_note, ixml_circled, ixml_track_list_json, ixml_user_tags, ixml_user_json) "
                    "VALUES (?, ?, ?, ?, ?, ?, NULLIF(?, ''), ?, ?, ?, ?, ?, ?, NULLIF(?, ''), ?, ?, ?) ON CONFLICT(file_id) DO UPDATE SET "
                    "bext_description=excluded.bext_description, bext_originator=excluded.bext_originator, "
                    "bext_originator_reference=excluded.bext_originator_reference, bext_origination_date=excluded.bext_origination_date, "
                    "bext_origination_time=excluded.bext_origination_time, bext_time_reference=excluded.bext_time_reference, "
                    "bext_coding_history=excluded.bext_coding_history, bext_umid=excluded.bext_umid, ixml_project=excluded.ixml_project, "
                    "ixml_scene=excluded.ixml_scene, ixml_take=excluded.ixml_take, ixml_note=excluded.ixml_note, "
                    "ixml_circled=excluded.ixml_circled, ixml_track_list_json=excluded.ixml_track_list_json, "
                    "ixml_user_tags=excluded.ixml_user_tags, ixml_user_json=excluded.ixml_user_json", upserts); res.failed())
                return res;

        if (! deletes.empty())
            if (auto res = txn.execBatch ("DELETE FROM bwf_metadata WHERE file_id = ?", deletes); res.failed())
                return res;
    }

    return txn.execBatch ("UPDATE scan_progress SET files_discovered = ?, files_indexed = ?, files_quarantined = ?, "
                          "last_processed_path = ?, last_processed_mtime = ?, updated_at = ? WHERE root_id = ?",
                          { { integerBindText (discovered), integerBindText (indexed), integerBindText (quarantined), lastPathValue, integerBindText (lastMtime), now, root } });
}

juce::Result LibraryIndexer::ScanJob::writeFtsRows (LibraryDatabase::WriteTxn& txn, const juce::String& table, const ResolvedIds& resolved)
{
    std::vector<juce::StringArray> binds;
    int misses = 0;
    juce::String firstMiss;

    for (auto& r : pendingRows)
    {
        auto it = resolved.find (r.relativePath);
        if (it == resolved.end())
        {
            if (misses++ == 0)
                firstMiss = r.relativePath;
            continue;
        }

        const auto id = integerBindText (it->second.id);
        binds.push_back ({ id, id, r.filename, r.readerDescription, r.readerOriginator, r.readerOriginatorReference,
                           r.bwf.bextUmid, r.bwf.ixmlProject, r.bwf.ixmlScene, r.bwf.ixmlTake, r.bwf.ixmlNote,
                           r.bwf.ixmlTrackListJson, r.bwf.ixmlUserTags, r.bwf.ixmlUserJson,
                           r.ucs.category, r.ucs.subcategory, r.ucs.fxName, it->second.nativeTags, it->second.notes });
    }

    if (misses > 0)
    {
        throttledErrorLog (kIndexerComponent, "fts-id-unresolved",
                           "FTS id resolution missed " + juce::String (misses) + " path(s) inside the batch txn (read-your-writes invariant broken); first: " + firstMiss);
        return juce::Result::fail ("FTS id resolution missed " + juce::String (misses) + " path(s) in-transaction (first: " + firstMiss
                                   + ") -- rolling back to keep audio_files and FTS consistent");
    }

    if (binds.empty())
        return juce::Result::ok();

    // The table name is one of the two constants above, never outside input.
    jassert (table == "library_fts" || table == "library_substring_fts");
    return txn.execBatch ("INSERT OR REPLACE INTO " + table + " (rowid, file_id, filename, bext_description, bext_originator, "
                          "bext_originator_reference, bext_umid, ixml_project, ixml_scene, ixml_take, ixml_note, ixml_track_list_json, "
                          "ixml_user_tags, ixml_user_json, ucs_category, ucs_subcategory, ucs_fx_name, native_tags, user_notes) "
                          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", binds);
}

juce::Result LibraryIndexer::ScanJob::writeCapabilityRollup (LibraryDatabase::WriteTxn& txn)
{
    const auto now = integerBindText (libraryNowMs());
    const auto root = integerBindText (rootId);

    std::map<juce::String, juce::int64> quarantinedPerFamily, seenPerFamily, readablePerFamily;

    auto res = txn.queryRows ("SELECT full_path FROM scan_quarantine WHERE root_id = ?", { root },
                              [&] (const juce::StringArray& row)
                              {
                                  ++quarantinedPerFamily[formatFamily (extensionWithoutDots (juce::File (row[0])).toUpperCase())];
                                  return true;
                              });
    if (res.failed())
        return res;

    const juce::String f ("af.format");
    const auto family = "CASE WHEN " + f + " IN ('WAV','BWF','WAVE') THEN 'wav_bwf' WHEN " + f + " IN ('RF64','BW64','W64') THEN 'rf64_bw64' "
                        "WHEN " + f + " IN ('AIF','AIFF','AIFC') THEN 'aiff' WHEN " + f + " = 'FLAC' THEN 'flac' WHEN " + f + " = 'MP3' THEN 'mp3_id3' "
                        "WHEN " + f + " IN ('M4A','AAC','MP4') THEN 'aac_mp4' ELSE 'unknown' END";

    res = txn.queryRows ("SELECT " + family + " AS fam, COUNT(*), SUM(CASE WHEN (" + family + " IN ('wav_bwf','rf64_bw64')) "
                         "AND af.availability != 'missing' THEN 1 ELSE 0 END) FROM audio_files af WHERE af.root_id = ? GROUP BY fam",
                         { root }, [&] (const juce::StringArray& row)
                         {
                             if (row.size() >= 3)
                             {
                                 seenPerFamily[row[0]] = row[1].getLargeIntValue();
                                 readablePerFamily[row[0]] = row[2].getLargeIntValue();
                             }
                             return true;
                         });
    if (res.failed())
        return res;

    std::set<juce::String> families;
    for (auto& [name, count] : seenPerFamily)        families.insert (name);
    for (auto& [name, count] : quarantinedPerFamily) families.insert (name);

    std::vector<juce::StringArray> rows;
    for (auto& name : families)
        rows.push_back ({ root, name, integerBindText (seenPerFamily[name]), integerBindText (readablePerFamily[name]), integerBindText (quarantinedPerFamily[name]), now });

    if (rows.empty())
        return juce::Result::ok();

    return txn.execBatch ("INSERT OR REPLACE INTO metadata_format_capabilities (root_id, format_family, files_seen, files_metadata_readable, "
                          "files_source_writable, files_blocked_write, files_quarantined, source_write_status, blocked_reason, "
                          "fixture_gate_status, last_scanned_at) VALUES (?, ?, ?, ?, 0, 0, ?, 'read_only', NULL, 'deferred', ?)", rows);
}

} // namespace sorvel::library
