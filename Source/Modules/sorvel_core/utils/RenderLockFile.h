#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The parsed content of a render lock file (the sidecar that lies next to a
    render's scratch or staging file, named like it plus ".lock"): five
    "key=value" lines naming the owning render and process. */
struct RenderLockFile
{
    juce::String uuid;
    juce::String hostname;
    int pid = 0;
    juce::int64 startEpochMs = 0;
    juce::int64 maxRenderDurationMs = 0;
    bool valid = false;

    /** Parses a sidecar's text. Any malformed number makes the whole record
        invalid; so do a missing key, a pid of 0 or below, a negative start
        time and a duration that could overflow when the sweeper adds its
        grace period. */
    static RenderLockFile parse (const juce::String& text);

    /** The file content the render writers produce: the five lines in
        order, each ended by CR LF. */
    juce::String toText() const;
};

/** Creates a render's sidecar exclusively (a file that is not ours is never
    opened), takes an exclusive flock on it without waiting, then writes the
    record of this process (host, pid, start now) with uuid and the duration
    limit. lockFd gets the descriptor as soon as the file exists, so a value
    of 0 or more means the file is the caller's to close and delete even when
    locking or writing failed. True when all of it succeeded. */
bool createLockedRenderSidecar (const juce::File& sidecar, const juce::String& uuid, juce::int64 maxRenderDurationMs, int& lockFd);

} // namespace sorvel
