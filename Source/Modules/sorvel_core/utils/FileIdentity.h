#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace sorvel
{

/**
    One file in one state: full path, size, modification time and, on
    request, a fast hash of its content. Its 64-bit hash keys the caches that
    must notice a changed input (loudness lookups, the EQ-match reference).

    The path is compared exactly (Linux file systems are case-sensitive), so
    equal bytes at two paths are two identities. The content hash reads at
    most the first and last 64 KiB of a file larger than 128 KiB: a change in
    the middle of a large file of unchanged size and time is not seen.
*/
struct FileIdentity
{
    juce::String path;
    int64_t size = 0;              ///< bytes; -1 when the file does not exist
    int64_t mtime = 0;             ///< ms since 1970 UTC; 0 when the file does not exist
    uint64_t contentFastHash = 0;  ///< 0 when not computed, empty, missing or unreadable

    /** The identity of a file as it stands now. Reads the file only with
        computeContentHash. Any thread but the audio thread. */
    static FileIdentity of (const juce::File& file, bool computeContentHash = false);

    /** True for an existing file of at least one byte. */
    bool isValid() const noexcept { return size > 0; }

    /** All four fields folded into one 64-bit value. */
    uint64_t toHash() const noexcept;

    /** toHash as 16 lower-case hex digits. */
    juce::String toCacheKey() const;

    bool operator== (const FileIdentity& other) const noexcept
    {
        return size == other.size && mtime == other.mtime && contentFastHash == other.contentFastHash && path == other.path;
    }

    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }
};

} // namespace sorvel
