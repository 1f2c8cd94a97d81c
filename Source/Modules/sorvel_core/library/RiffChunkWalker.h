#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** How sound one chunk of a RIFF walk is. */
enum class RiffChunkStatus : juce::int32
{
    Ok            = 0,
    Truncated     = 1, ///< incomplete header, or the data run past the end of the file
    OverrunsRiff  = 2, ///< the data run past the container's declared end
    OutsideRiff   = 3, ///< the chunk starts at or after the declared end
    UnmodeledTail = 4  ///< the synthetic "????" chunk for trailing bytes the walk could not model
};

/** One chunk as the walk found it. */
struct RiffChunk
{
    juce::int32 index = 0;
    juce::String id;                  ///< four id bytes, cut at a zero byte
    juce::int64 headerOffset = 0;
    juce::int64 dataOffset = 0;       ///< headerOffset + 8
    juce::uint32 declaredSize = 0;
    juce::int64 span = 0;             ///< bytes from this header to the next one (pad byte included)
    juce::int64 padOffset = -1;       ///< offset of the pad byte of an odd-sized chunk, else -1
    juce::uint8 padByte = 0;
    RiffChunkStatus status = RiffChunkStatus::Ok;
};

/** The chunk layout of a RIFF file and whether it is clean enough to be
    rewritten in place. */
struct RiffLayout
{
    juce::uint32 formType = 0;        ///< the four form-type bytes, little-endian
    juce::int64 declaredEnd = 0;      ///< RIFF size + 8
    juce::int64 fileSize = 0;
    bool isRiff = false;
    bool cleanForSourceWrite = false;
    bool hasTrailingGarbage = false;
    bool chunkLimitReached = false;   ///< the walk stopped after kMaxChunksKept chunks; the rest is not described
    juce::int64 walkEnd = 12;
    std::vector<RiffChunk> chunks;
};

/** The most chunks one walk describes. */
constexpr size_t kMaxChunksKept = 1024;

/** Walks the chunk list of a RIFF file. The stream is positioned at the start
    of the file; the walk reads the 12-byte header, then seeks to absolute
    offsets. It never trusts a size field and never reads beyond fileSize.
    It stops after kMaxChunksKept chunks (chunkLimitReached; such a layout is
    never clean). Never fails: damage shows in the statuses and in
    cleanForSourceWrite. */
RiffLayout parseRiffChunks (juce::InputStream& stream, juce::int64 fileSize);

/** The four bytes of a chunk id as the little-endian number the walk stores. */
constexpr juce::uint32 riffFourCC (const char (&id)[5]) noexcept
{
    return (juce::uint32) (juce::uint8) id[0] | ((juce::uint32) (juce::uint8) id[1] << 8)
         | ((juce::uint32) (juce::uint8) id[2] << 16) | ((juce::uint32) (juce::uint8) id[3] << 24);
}

} // namespace sorvel::library
