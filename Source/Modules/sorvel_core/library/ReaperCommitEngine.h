#pragma once

#include "LibraryDatabase.h"
#include "TransferArtifact.h"
#include <sorvel_core/platform/ReaperDetection.h>
#include <memory>
#include <optional>

namespace sorvel::library
{

/** Hands the members of a scope's active spotting bin to REAPER: each member
    is resolved to its file and copied into the default transfer profile's
    target folder (or referred to in place), one project file lays them end
    to end on one track, every member is marked sent or failed with one
    transfer artifact per sent file, and an installed REAPER is started with
    the project.

    Three phases decide what a failure leaves: resolving and copying, writing
    the project, recording the database state. A project the user may have
    edited is never replaced: a later commit of the same bin takes the next
    free name ("Bin_1.rpp"). Runs on the calling thread; one commit at a time. */
class ReaperCommitEngine
{
public:
    struct CommitResult
    {
        juce::File rppFile;        ///< empty unless the project was written
        int sentCount = 0;
        int failedCount = 0;
        bool launched = false;     ///< the launch was handed to the launcher
        juce::String error;        ///< empty on full success
    };

    /** detection may be null: the platform's detector is then made on first use and kept. */
    ReaperCommitEngine (LibraryDatabase& db, juce::File commitRoot,
                        std::unique_ptr<platform::ReaperDetection> detection = nullptr);

    /** Commits the active spotting bin of the scope (the built-in callers pass "global"). */
    CommitResult commitActiveBin (const juce::String& scopeKey);

private:
    struct ResolvedMember
    {
        juce::File file;
        juce::String contentHash;
        double durationSec = 0.0;
        int sampleRate = 0;
        int channels = 0;
        std::optional<juce::int64> bwfTimeReference;
    };

    bool resolveMember (juce::int64 fileId, ResolvedMember& out);

    LibraryDatabase& db;
    juce::File commitRoot;
    std::unique_ptr<platform::ReaperDetection> detection;
};

/** The folder's child of that name, or while that exists the stem, "_", a
    counter from 1 and the same extension ("a.wav", "a_1.wav", "a_2.wav"). */
juce::File uniqueDestFor (const juce::File& folder, const juce::String& fileName);

/** ASCII letters, digits, "-", "_" and space kept, trimmed; "bin" when nothing is left. */
juce::String sanitizeFileStem (const juce::String& text);

} // namespace sorvel::library
