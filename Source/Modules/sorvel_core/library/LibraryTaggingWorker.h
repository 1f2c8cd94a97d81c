#pragma once

#include "AudioTagger.h"
#include "LibraryWorkerClaims.h"
#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

namespace sorvel::library
{

using TaggingState = LibraryPassState;

/** One report of a tagging pass; the counters count this pass's rows. */
struct TaggingProgress
{
    TaggingState state = TaggingState::Running;
    juce::int64 filesTagged = 0;  ///< 'complete' rows written so far
    juce::int64 filesFailed = 0;  ///< 'failed' rows written so far
};

/** Runs an audio tagger over the indexed files of one root into ml_tags, one
    pass at a time, as a job on the owner's pool.

    A pass claims 32 files at a time whose tags are missing, pending or stale
    (other model or vocabulary version, size or mtime), decodes the middle ten
    seconds of each to mono 48 kHz, tags them and writes the batch in one
    transaction: keywords (also into native_tags of both full-text tables), the
    automatic description, a UCS name suggestion gated by the confidence level
    (a suggestion the user accepted is kept), and the embedding when the
    tagger makes one. A file that cannot be decoded, or whose tagger throws
    ("tagger_threw"), becomes a 'failed' row; the pass goes on.

    Threads: the owner calls everything from one thread; the tagger and the
    callback run on the pool's thread. The database and the tagger must
    outlive the worker; its destructor waits for a running pass to end. */
class LibraryTaggingWorker
{
public:
    using ProgressCallback = std::function<void (const TaggingProgress&)>;

    /** confidenceLevel (1..3, clamped) is the least category consensus a
        suggestion needs to be stored with its name. */
    LibraryTaggingWorker (LibraryDatabase& database, juce::ThreadPool& pool, IAudioTagger& tagger,
                          juce::int32 vocabVersion, juce::int32 confidenceLevel, ProgressCallback onProgress);

    /** Stops a running pass; when the pool has not let it go within 10 s it
        logs, asserts and keeps waiting, because the job uses the database,
        the tagger and the callback. */
    ~LibraryTaggingWorker();

    /** Queues a pass over an active root; failures are returned here and
        never reach the callback. */
    juce::Result startTagging (juce::int64 rootId);

    /** True while the pool holds the pass's job (queued or running). */
    bool isRunning() const;

    class TaggingJob;

private:
    void stopAndReleaseJob();

    LibraryDatabase& database;
    juce::ThreadPool& pool;
    IAudioTagger& tagger;
    const juce::int32 vocabVersion;
    const juce::int32 confidenceLevel;
    ProgressCallback onProgress;
    std::unique_ptr<TaggingJob> job;

    JUCE_DECLARE_NON_COPYABLE (LibraryTaggingWorker)
};

} // namespace sorvel::library
