#include "ReaperCommitEngine.h"
#include "BwfMetadataReader.h"
#include "LibraryLog.h"
#include "ReaperProjectFileWriter.h"
#include "TransferProfileManager.h"
#include <sorvel_core/platform/ExternalAppLauncher.h>
#include <juce_cryptography/juce_cryptography.h>

namespace sorvel::library
{
namespace
{
constexpr const char* kCommitPathReason = "commit: path cannot be written into a REAPER project";

struct CommitMemberOutcome
{
    juce::int64 fileId = 0;
    bool prepared = false;
    juce::String error;
    TransferArtifact artifact;
};

/** The project's own path: a regular file standing there (perhaps edited in
    REAPER since the last commit) is kept and the next free name taken; a
    folder standing there is left for the write to refuse. */
juce::File commitProjectFileFor (const juce::File& folder, const juce::String& binName)
{
    const auto fileName = sanitizeFileStem (binName) + ".rpp";
    auto candidate = folder.getChildFile (fileName);

    for (int counter = 1; candidate.existsAsFile(); ++counter)
        candidate = folder.getChildFile (sanitizeFileStem (binName) + "_" + juce::String (counter) + ".rpp");

    return candidate;
}

/** Copies through a temporary sibling renamed into place, so the destination
    never holds a partial copy. */
bool commitCopyAtomically (const juce::File& source, const juce::File& destination)
{
    juce::TemporaryFile temp (destination);
    return source.copyFileTo (temp.getFile()) && temp.overwriteTargetFileWithTemporary();
}
} // namespace

juce::File uniqueDestFor (const juce::File& folder, const juce::String& fileName)
{
    auto candidate = folder.getChildFile (fileName);
    const auto stem = candidate.getFileNameWithoutExtension();
    const auto extension = candidate.getFileExtension();

    for (int counter = 1; candidate.exists(); ++counter)
        candidate = folder.getChildFile (stem + "_" + juce::String (counter) + extension);

    return candidate;
}

juce::String sanitizeFileStem (const juce::String& text)
{
    juce::String kept;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' ')
            kept << (juce::juce_wchar) c;
    }

    kept = kept.trim();
    return kept.isNotEmpty() ? kept : juce::String ("bin");
}

ReaperCommitEngine::ReaperCommitEngine (LibraryDatabase& database, juce::File root,
                                        std::unique_ptr<platform::ReaperDetection> detector)
    : db (database), commitRoot (std::move (root)), detection (std::move (detector))
{
}

bool ReaperCommitEngine::resolveMember (juce::int64 fileId, ResolvedMember& out)
{
    juce::StringArray row;
    db.queryRows ("SELECT lr.root_path, af.relative_path, af.content_hash, af.duration_sec, af.sample_rate, af.channels "
                  "FROM audio_files af JOIN library_roots lr ON lr.id = af.root_id WHERE af.id = ?",
                  { juce::String (fileId) },
                  [&] (const juce::StringArray& r) { row = r; return false; });

    if (row.size() < 6 || row[0].isEmpty())
        return false;

    const auto file = juce::File (row[0]).getChildFile (row[1]);
    if (! file.existsAsFile())
        return false;

    out.file = file;
    out.contentHash = row[2];

    if (out.contentHash.isEmpty())
    {
        juce::FileInputStream in (file);
        if (in.openedOk())
            out.contentHash = juce::SHA256 (in).toHexString();
    }

    out.durationSec = row[3].getDoubleValue();
    out.sampleRate = row[4].getIntValue();
    out.channels = row[5].getIntValue();

    if (auto bwf = readBwfMetadata (file); bwf.hasTimeReference)
        out.bwfTimeReference = (juce::int64) bwf.bextTimeReference;

    return true;
}

ReaperCommitEngine::CommitResult ReaperCommitEngine::commitActiveBin (const juce::String& scopeKey)
{
    CommitResult result;

    seedDefaultProfileIfEmpty (db);
    const auto profile = getDefaultProfile (db);
    if (! profile.has_value())
    {
        result.error = "commit: no default transfer profile";
        return result;
    }

    const auto bin = db.getActiveSpottingBin (scopeKey);
    if (! bin.has_value())
    {
        result.error = "commit: no active spotting bin";
        return result;
    }

    const auto members = db.getCollectionMembers (bin->id);
    if (members.empty())
    {
        result.error = "commit: the active bin has no members";
        return result;
    }

    const auto targetDir = profile->target_path.isNotEmpty() ? juce::File (profile->target_path) : commitRoot;
    if (targetDir.getFullPathName().isEmpty())
    {
        result.error = "commit: no target directory (profile target_path empty + no commit root)";
        return result;
    }

    if (! targetDir.exists())
    {
        if (auto created = targetDir.createDirectory(); created.failed())
        {
            result.error = "commit: cannot create target dir: " + created.getErrorMessage();
            return result;
        }
    }

    const bool copy = profile->copy_policy == "always_copy" || profile->copy_policy == "always_render_derivative";
    const auto targetPath = targetDir.getFullPathName();

    // First step: resolve (and copy) every member.
    std::vector<CommitMemberOutcome> outcomes;
    RppProject project;
    double cursor = 0.0;
    int memberRate = 0;

    for (auto& member : members)
    {
        auto& outcome = outcomes.emplace_back();
        outcome.fileId = member.fileId;

        ResolvedMember resolved;
        if (! resolveMember (member.fileId, resolved))
        {
            outcome.error = "commit: source file not found";
            continue;
        }

        if (memberRate <= 0 && resolved.sampleRate > 0)
            memberRate = resolved.sampleRate;

        auto finalFile = copy ? uniqueDestFor (targetDir, resolved.file.getFileName()) : resolved.file;

        // A path the project cannot hold intact would name another file.
        if (! rppKeepsTextIntact (finalFile.getFullPathName()))
        {
            outcome.error = kCommitPathReason;
            continue;
        }

        if (copy && ! commitCopyAtomically (resolved.file, finalFile))
        {
            outcome.error = "commit: copy to target failed (" + finalFile.getFullPathName() + ")";
            continue;
        }

        RppItem item;
        item.file = finalFile;
        item.position = cursor;
        item.length = resolved.durationSec > 0.0 ? resolved.durationSec : 1.0;
        item.name = resolved.file.getFileNameWithoutExtension();
        item.channels = resolved.channels;
        cursor += item.length;
        project.items.push_back (item);

        auto& a = outcome.artifact;
        a.cache_key = makeArtifactCacheKey (member.fileId, resolved.contentHash, profile->id, profile->copy_policy, targetPath);
        a.transfer_profile_id = profile->id;
        a.target_app = "reaper";
        a.source_file_id = member.fileId;
        a.source_content_hash = resolved.contentHash;
        a.render_settings_hash = fileReferenceRenderSettingsHash();
        a.resolved_transfer_plan_hash = makeTransferPlanHash (profile->id, resolved.contentHash, targetPath, finalFile.getFileName());
        a.metadata_policy = profile->metadata_policy;
        a.provenance_policy = profile->provenance_policy;
        a.rendered_path = finalFile.getFullPathName();
        a.target_path = targetPath;
        a.bwf_time_reference = resolved.bwfTimeReference;
        outcome.prepared = true;
    }

    const auto preparedCount = std::count_if (outcomes.begin(), outcomes.end(), [] (auto& o) { return o.prepared; });

    if (preparedCount == 0)
    {
        for (auto& o : outcomes)
            db.setMemberTransferState (bin->id, o.fileId, "failed", o.error);

        result.failedCount = (int) outcomes.size();
        result.error = "commit: no members could be resolved/copied to a file";
        return result;
    }

    // Second step: the project file.
    project.sampleRate = memberRate > 0 ? (double) memberRate
                       : profile->sample_rate.has_value() ? (double) *profile->sample_rate
                       : 48000.0;
    project.trackName = bin->name;

    const auto rppFile = commitProjectFileFor (targetDir, bin->name);

    if (auto written = writeRpp (rppFile, project); written.failed())
    {
        for (auto& o : outcomes)
            db.setMemberTransferState (bin->id, o.fileId, "failed",
                                       o.prepared ? "commit: .rpp write failed: " + written.getErrorMessage() : o.error);

        result.failedCount = (int) outcomes.size();
        result.error = "commit: failed to write .rpp: " + written.getErrorMessage();
        return result;
    }

    // Last step: member states and artifacts, each write its own transaction.
    result.rppFile = rppFile;
    juce::StringArray notes;

    for (auto& o : outcomes)
    {
        if (! o.prepared)
        {
            db.setMemberTransferState (bin->id, o.fileId, "failed", o.error);
            ++result.failedCount;
            continue;
        }

        if (! db.setMemberTransferState (bin->id, o.fileId, "sent", {}))
            notes.add ("setMemberTransferState(sent) failed for file " + juce::String (o.fileId));

        if (auto stored = insertOrUpdateArtifact (db, o.artifact); stored.failed())
            notes.add ("insertOrUpdateArtifact failed for file " + juce::String (o.fileId) + ": " + stored.getErrorMessage());

        ++result.sentCount;
    }

    if (! notes.isEmpty())
        result.error = "commit: .rpp written but DB state writes failed: " + notes.joinIntoString ("; ");

    // Launch: no REAPER installed is no error.
    if (detection == nullptr)
        detection = platform::ReaperDetection::createDefault();

    if (const auto executable = detection->findReaperExecutable(); executable.existsAsFile())
    {
        platform::ExternalAppLauncher::launchWithDocument (executable, rppFile, [] (const juce::String& error)
        {
            if (error.isNotEmpty())
                throttledErrorLog ("ReaperCommitEngine", "launch", "REAPER launch failed: " + error);
        });
        result.launched = true;
    }

    return result;
}

} // namespace sorvel::library
