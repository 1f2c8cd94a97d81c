#pragma once

#include "LibraryDatabase.h"
#include <vector>

namespace sorvel::library
{

/** Progress states of the library's analysis and tagging passes: Running
    after each written batch, then exactly one of the three terminal states. */
enum class LibraryPassState : juce::int32 { Running = 0, Paused = 1, Complete = 2, Failed = 3 };

/** One file a worker pass took from its claim query. */
struct ClaimedFile
{
    juce::int64 fileId = 0;
    juce::String relativePath;  ///< relative to the root folder
    juce::int64 fileSize = 0;
    juce::int64 mtime = 0;      ///< as stored in audio_files.mtime
};

/** root_path of the active root rootId into path (left empty when there is
    no such root). Fails only when the query fails. */
juce::Result queryActiveRootPath (LibraryDatabase& db, juce::int64 rootId, juce::String& path);

/** What a worker checks before it queues a pass: an open database and an
    active root. Failure texts begin with the component's name. */
juce::Result checkPassCanStart (LibraryDatabase& db, const juce::String& component, juce::int64 rootId);

/** Runs a claim query whose first four columns are id, relative_path,
    file_size and mtime, appending one ClaimedFile per row of at least four
    columns (shorter rows are skipped). */
juce::Result queryClaimedFiles (LibraryDatabase& db, const juce::String& sql, const juce::StringArray& binds,
                                std::vector<ClaimedFile>& claimed);

/** The first 500 characters of a per-file error, as the workers store it. */
juce::String clippedWorkerError (const juce::String& error);

} // namespace sorvel::library
