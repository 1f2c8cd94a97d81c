#include "LibraryCombineController.h"
#include <sorvel_core/library/FileDigest.h>
#include <sorvel_core/library/LibraryQuery.h>
#include <sorvel_core/library/ProvenanceMetadata.h>
#include <sorvel_core/library/RecallRegistry.h>
#include <sorvel_core/library/TransferArtifact.h>
#include <sorvel_core/utils/AppShutdownFlag.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <juce_cryptography/juce_cryptography.h>

namespace librarian
{
using sorvel::library::CombineSource;
using sorvel::library::CombineSpec;
using sorvel::library::LibraryDatabase;

namespace
{
/** The fixed dither seed of a combine: the same sources give the same bytes. */
constexpr int kCombineDitherSeed = 12648430;
constexpr int kCombineBlockSize = 8192;

/** How long stage 2 waits for the indexer: 200 turns of 50 ms. */
constexpr int kCombineRowWaitTurns = 200;
constexpr int kCombineRowWaitTurnMs = 50;

juce::String combineFirstText (LibraryDatabase& db, const char* sql, juce::int64 id)
{
    juce::String value;
    db.queryRows (sql, { juce::String (id) }, [&value] (const juce::StringArray& row)
                  {
                      value = row[0];
                      return false;
                  });
    return value;
}

juce::int64 combineResolveDerivativeId (LibraryDatabase& db, juce::int64 rootId, const juce::String& relativePath)
{
    juce::int64 id = -1;
    db.queryRows ("SELECT id FROM audio_files WHERE root_id = ? AND relative_path = ?", { juce::String (rootId), relativePath },
                  [&id] (const juce::StringArray& row)
                  {
                      id = row[0].getLargeIntValue();
                      return false;
                  });
    return id;
}

/** The output's path below the root folder with "/" separators. When the
    root was stored through another spelling of the folder (a link, say),
    the canonical forms decide. */
juce::String combineRelativePath (const juce::File& base, const juce::File& file)
{
    if (file.isAChildOf (base))
        return file.getRelativePathFrom (base).replaceCharacter ('\\', '/');
    const auto canonicalBase = sorvel::canonicalisePath (base), canonicalFile = sorvel::canonicalisePath (file);
    if (canonicalBase.isNotEmpty() && canonicalFile.isNotEmpty() && juce::File (canonicalFile).isAChildOf (juce::File (canonicalBase)))
        return juce::File (canonicalFile).getRelativePathFrom (juce::File (canonicalBase)).replaceCharacter ('\\', '/');
    return file.getRelativePathFrom (base).replaceCharacter ('\\', '/');
}

juce::String combineHashFile (const juce::File& file)
{
    return sorvel::library::sha256HexOfFile (file);
}
} // namespace

LibraryCombineController::LibraryCombineController (LibraryDatabase& database, LibraryRootController& roots, juce::ThreadPool& pool,
                                                    const juce::File& folder, sorvel::ui::IAssetPanel* panel, StatusCallback onStatus,
                                                    CombinedCallback onCombined)
    : db (database), rootController (roots), outputFolder (folder), state (std::make_shared<State>())
{
    juce::ignoreUnused (pool);
    state->panel = panel;
    state->onStatus = std::move (onStatus);
    state->onCombined = std::move (onCombined);
}

LibraryCombineController::~LibraryCombineController()
{
    stopAll();
}

void LibraryCombineController::stopAll()
{
    state->cancelled = true;
    state->shutdown = true;
}

LibraryCombineController::Result LibraryCombineController::combineBlockingForSmoke (const std::vector<juce::int64>& fileIds)
{
    Result result;
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        result.error = "combine: blocking smoke path must run on the message thread";
        return result;
    }

    const auto sharedState = state;
    state->running = true;
    const auto stage1 = combine (db, fileIds, outputFolder,
                                 [sharedState] { return sorvel::isAppShuttingDown() || sharedState->shutdown.load(); }, nullptr);
    if (! stage1.ok)
        result.error = stage1.error;
    else
        result = runStage2 (db, rootController, outputFolder, stage1, nullptr);
    state->running = false;

    if (state->onStatus)
        state->onStatus (result.ok ? "Combined into " + result.outputFile.getFileName() : result.error);
    if (result.ok && state->onCombined)
        state->onCombined (result);
    return result;
}

LibraryCombineController::Stage1Result LibraryCombineController::combine (LibraryDatabase& database, const std::vector<juce::int64>& fileIds,
                                                                        const juce::File& folder, const std::function<bool()>& isCancelled,
                                                                        std::shared_ptr<std::atomic<bool>> cancelFlag)
{
    Stage1Result result;
    const auto fail = [&result] (const juce::String& error)
    {
        result.ok = false;
        result.error = error;
        return result;
    };
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    if (fileIds.size() < 2)
        return fail ("Select at least two files to combine");
    if (cancelled())
        return fail ("combine: cancelled");

    std::vector<sorvel::library::LibraryFileRow> rows;
    const auto lookup = sorvel::library::LibraryQuery (database).getRowsByIds (fileIds, rows);
    if (lookup.failed())
        return fail ("combine: source lookup failed: " + lookup.getErrorMessage());
    if (rows.size() < fileIds.size())
        return fail ("One or more selected files are no longer available");

    for (const auto& row : rows)
    {
        if (cancelled())
            return fail ("combine: cancelled");
        CombineSource source;
        source.fileId = row.fileId;
        source.file = juce::File (row.fullPath);
        source.relativePath = combineFirstText (database, "SELECT relative_path FROM audio_files WHERE id = ?", row.fileId);
        if (source.relativePath.isEmpty())
            source.relativePath = row.filename;
        source.relativePath = source.relativePath.replaceCharacter ('\\', '/');
        if (! source.file.existsAsFile())
            return fail ("combine: source file missing: " + row.filename);
        source.contentHash = combineHashFile (source.file);
        if (source.contentHash.isEmpty())
            return fail ("combine: could not hash source: " + row.filename);
        result.sources.push_back (std::move (source));
    }

    juce::String error;
    if (! probeSources (result.sources, result.spec, error))
        return fail (error);
    result.spec.sourceHash = sorvel::library::sha256Hex (buildManifest (result.sources, result.spec));

    result.outputFile = makeOutputFileName (folder, result.sources, result.spec.sourceHash);
    result.metadata = sorvel::library::buildCombineMetadata (result.sources, result.spec, result.spec.sourceHash,
                                                             juce::Time::currentTimeMillis());
    const auto document = result.metadata[sorvel::library::kIxmlDocumentKey];

    ConcatOptions options;
    options.sampleRate = result.spec.sampleRate;
    options.channels = result.spec.channels;
    options.bitDepth = result.spec.bitDepth;
    options.blockSize = kCombineBlockSize;
    options.ditherSeed = kCombineDitherSeed;
    options.metadata = result.metadata;
    options.metadata.remove (sorvel::library::kIxmlDocumentKey);
    options.boundaryCues = true;
    options.cancelFlag = std::move (cancelFlag);

    std::vector<juce::File> files;
    for (const auto& source : result.sources)
        files.push_back (source.file);
    result.concat = concatenateSources (files, result.outputFile, options);
    if (! result.concat.ok)
        return fail (result.concat.error);

    if (cancelled())
    {
        result.outputFile.deleteFile();
        return fail ("combine: cancelled");
    }
    const auto injected = sorvel::library::injectIxmlChunk (result.outputFile, document);
    if (injected.failed())
    {
        result.outputFile.deleteFile();
        return fail ("combine: iXML provenance write failed: " + injected.getErrorMessage());
    }

    result.ok = true;
    return result;
}

bool LibraryCombineController::probeSources (const std::vector<CombineSource>& sources, CombineSpec& spec, juce::String& error)
{
    int channels = 1, commonBits = 0;
    bool bitsAgree = true;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto reader = sorvel::createReaderForFile (sources[i].file);
        if (reader == nullptr)
        {
            error = "combine: cannot read source '" + sources[i].file.getFullPathName() + "'";
            return false;
        }
        const int bits = reader->bitsPerSample > 0 ? (int) reader->bitsPerSample : 32;
        if (i == 0)
        {
            if (! (reader->sampleRate > 0.0))
            {
                error = "combine: first source has an invalid sample rate";
                return false;
            }
            spec.sampleRate = reader->sampleRate;
            commonBits = bits;
        }
        bitsAgree = bitsAgree && bits == commonBits;
        channels = juce::jmax (channels, (int) reader->numChannels);
    }
    spec.channels = channels;
    spec.bitDepth = bitsAgree && commonBits > 0 ? commonBits : 32;
    spec.format = "wav";
    return true;
}

juce::String LibraryCombineController::buildManifest (const std::vector<CombineSource>& sources, const CombineSpec& spec)
{
    juce::String manifest;
    manifest << kManifestHeader << "\n"
             << "format=" << spec.format.toLowerCase() << "\n"
             << "sample_rate=" << juce::String (spec.sampleRate, 10) << "\n"
             << "channels=" << spec.channels << "\n"
             << "bit_depth=" << spec.bitDepth << "\n";
    for (const auto& source : sources)
        manifest << "source_hash=" << source.contentHash << "\n";
    return manifest;
}

juce::File LibraryCombineController::makeOutputFileName (const juce::File& folder, const std::vector<CombineSource>& sources,
                                                         const juce::String& sourceHash)
{
    if (! folder.isDirectory())
        folder.createDirectory(); // a failure surfaces when the writer opens the file

    juce::String stem;
    if (! sources.empty())
        for (auto c : sources.front().file.getFileNameWithoutExtension())
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
                stem << juce::String::charToString (c);
    if (stem.isEmpty())
        stem = "combined";

    const auto base = stem + "__combine__" + sourceHash.substring (0, 8);
    auto file = folder.getChildFile (base + ".wav");
    for (int n = 1; file.exists(); ++n)
        file = folder.getChildFile (base + "_" + juce::String (n) + ".wav");
    return file;
}

LibraryCombineController::Result LibraryCombineController::runStage2 (LibraryDatabase& database, LibraryRootController& roots,
                                                                    const juce::File& folder, const Stage1Result& stage1,
                                                                    sorvel::ui::IAssetPanel* panel)
{
    Result result;
    result.outputFile = stage1.outputFile;
    const auto fail = [&result] (const juce::String& error)
    {
        // While the application shuts down the file stays: the next scan lists it.
        if (! sorvel::isAppShuttingDown())
            result.outputFile.deleteFile();
        result.ok = false;
        result.derivativeId = -1;
        result.error = error;
        return result;
    };

    const auto rootId = roots.ensureManagedRoot (folder, kCombinedRootLabel);
    if (rootId <= 0)
        return fail ("combine: could not register the Combined managed root");

    const auto derivativeId = waitForDerivativeRow (database, roots, rootId, folder, stage1.outputFile);
    if (derivativeId <= 0)
        return fail ("combine: output file was not indexed into a row");

    const auto written = writeDerivation (database, derivativeId, stage1.sources);
    if (written.failed())
        return fail ("combine: provenance write failed: " + written.getErrorMessage());

    juce::StringArray tags;
    for (const auto& source : stage1.sources)
        tags.addArray (database.getFileTags (source.fileId));
    if (const auto tagged = database.setFileTags (derivativeId, tags); tagged.failed())
        result.warning = "tag union failed: " + tagged.getErrorMessage();

    if (panel != nullptr)
        panel->refreshResults();

    result.ok = true;
    result.derivativeId = derivativeId;
    return result;
}

juce::int64 LibraryCombineController::waitForDerivativeRow (LibraryDatabase& database, LibraryRootController& roots, juce::int64 rootId,
                                                            const juce::File& folder, const juce::File& outputFile)
{
    const auto rootPath = combineFirstText (database, "SELECT root_path FROM library_roots WHERE id = ?", rootId);
    const auto relativePath = combineRelativePath (rootPath.isNotEmpty() ? juce::File (rootPath) : folder, outputFile);

    auto id = combineResolveDerivativeId (database, rootId, relativePath);
    if (id > 0)
        return id;

    roots.requestRescan (rootId);
    auto* messageManager = juce::MessageManager::getInstance();
    for (int turn = 0; turn < kCombineRowWaitTurns && id <= 0; ++turn)
    {
        messageManager->runDispatchLoopUntil (kCombineRowWaitTurnMs);
        id = combineResolveDerivativeId (database, rootId, relativePath);
    }
    return id;
}

juce::Result LibraryCombineController::writeDerivation (LibraryDatabase& database, juce::int64 derivativeId,
                                                        const std::vector<CombineSource>& sources)
{
    return database.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn) -> juce::Result
    {
        std::vector<sorvel::library::DerivationSource> rows;
        bool firstExists = false;
        for (size_t i = 0; i < sources.size(); ++i)
        {
            // A source deleted meanwhile keeps its hash and loses its link.
            const bool exists = txn.queryScalarText ("SELECT 1 FROM audio_files WHERE id = " + juce::String (sources[i].fileId) + " LIMIT 1")
                                    .value_or ("") == "1";
            if (i == 0)
                firstExists = exists;
            sorvel::library::DerivationSource row;
            row.position = (juce::int32) i;
            if (exists)
                row.source_file_id = sources[i].fileId;
            row.source_content_hash = sources[i].contentHash;
            row.source_relative_path = sources[i].relativePath;
            row.role = "concat";
            rows.push_back (std::move (row));
        }

        // Only the first source decides the primary link.
        const auto update = firstExists
                                ? txn.execBatch ("UPDATE audio_files SET row_kind='derivative', derived_from_file_id=? WHERE id=?",
                                                 { { juce::String (sources.front().fileId), juce::String (derivativeId) } })
                                : txn.execBatch ("UPDATE audio_files SET row_kind='derivative', derived_from_file_id=NULL WHERE id=?",
                                                 { { juce::String (derivativeId) } });
        if (update.failed())
            return update;
        return sorvel::library::insertDerivationSources (txn, derivativeId, rows);
    });
}

} // namespace librarian
