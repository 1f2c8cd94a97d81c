#include "RiffChunkWalker.h"

namespace sorvel::library
{
namespace
{
bool readExactly (juce::InputStream& stream, void* dest, int bytes)
{
    return stream.read (dest, bytes) == bytes;
}

/** Reads up to four id bytes and says whether all four came; the ones the
    file did not supply stay zero, so a short read never shows memory the file
    did not write. */
bool readChunkId (juce::InputStream& stream, juce::uint8 (&id)[4])
{
    std::memset (id, 0, sizeof (id));
    return stream.read (id, 4) == 4;
}

juce::uint32 littleEndian32 (const juce::uint8* b) noexcept
{
    return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
}

juce::String chunkIdText (const juce::uint8* b)
{
    juce::String id;
    for (int i = 0; i < 4 && b[i] != 0; ++i)
        id += (juce::juce_wchar) b[i];
    return id;
}
} // namespace

RiffLayout parseRiffChunks (juce::InputStream& stream, juce::int64 fileSize)
{
    RiffLayout layout;
    layout.fileSize = fileSize;

    juce::uint8 header[4];
    if (! readExactly (stream, header, 4) || std::memcmp (header, "RIFF", 4) != 0)
        return layout;

    juce::uint8 sizeBytes[4], formBytes[4];
    if (! readExactly (stream, sizeBytes, 4) || ! readExactly (stream, formBytes, 4))
        return layout;

    layout.isRiff = true;
    layout.formType = littleEndian32 (formBytes);
    layout.declaredEnd = (juce::int64) littleEndian32 (sizeBytes) + 8;
    bool problem = layout.formType != riffFourCC ("WAVE");
    bool lastHasPad = false;

    if (fileSize >= 20)
    {
        juce::int64 h = 12;
        for (;;)
        {
            if (! stream.setPosition (h) || stream.getPosition() != h)
                break;

            // Real files hold a handful of chunks; a file of thousands of empty
            // ones would otherwise cost many times its size in records.
            if (layout.chunks.size() >= kMaxChunksKept)
            {
                layout.chunkLimitReached = true;
                problem = true;
                break;
            }

            RiffChunk chunk;
            chunk.index = (juce::int32) layout.chunks.size();
            chunk.headerOffset = h;
            chunk.dataOffset = h + 8;

            juce::uint8 idBytes[4], chunkSize[4];
            if (! readChunkId (stream, idBytes) || ! readExactly (stream, chunkSize, 4))
            {
                chunk.id = chunkIdText (idBytes);
                chunk.span = juce::jmax ((juce::int64) 0, fileSize - h);
                chunk.status = RiffChunkStatus::Truncated;
                layout.chunks.push_back (chunk);
                lastHasPad = false;
                problem = true;
                break;
            }

            chunk.id = chunkIdText (idBytes);
            chunk.declaredSize = littleEndian32 (chunkSize);
            const auto size = (juce::int64) chunk.declaredSize;
            const auto dataEnd = h + 8 + size;
            const auto next = dataEnd + (size & 1);
            chunk.span = next - h;

            if (layout.declaredEnd >= 1 && h >= layout.declaredEnd)      chunk.status = RiffChunkStatus::OutsideRiff;
            else if (dataEnd > fileSize)                                 chunk.status = RiffChunkStatus::Truncated;
            else if (layout.declaredEnd > 0 && dataEnd > layout.declaredEnd) chunk.status = RiffChunkStatus::OverrunsRiff;

            if (chunk.status != RiffChunkStatus::Ok)
                problem = true;

            if ((size & 1) != 0)
            {
                chunk.padOffset = dataEnd;
                if (dataEnd >= fileSize)
                    problem = true;
                else if (stream.setPosition (dataEnd) && stream.getPosition() == dataEnd)
                    readExactly (stream, &chunk.padByte, 1);
            }

            layout.chunks.push_back (chunk);

            if (chunk.status == RiffChunkStatus::Truncated)
            {
                layout.walkEnd = juce::jmin (next, fileSize);
                lastHasPad = false;
                break;
            }

            layout.walkEnd = next;
            lastHasPad = chunk.padOffset >= 0 && chunk.padOffset < fileSize;

            if (fileSize >= next + 8)
                h = next;
            else
                break;
        }
    }

    const auto slack = fileSize - layout.declaredEnd;
    const bool declaredSizeFits = layout.declaredEnd >= 1 && slack >= -1 && slack <= 1;

    const bool walkComplete = ! layout.chunks.empty()
                              && (layout.walkEnd == fileSize || (layout.walkEnd == fileSize - 1 && lastHasPad));

    bool tailAppended = false;
    if (! walkComplete && ! layout.chunkLimitReached && fileSize - layout.walkEnd > 0)
    {
        RiffChunk tail;
        tail.index = (juce::int32) layout.chunks.size();
        tail.id = "????";
        tail.headerOffset = tail.dataOffset = layout.walkEnd;
        tail.span = fileSize - layout.walkEnd;
        tail.status = RiffChunkStatus::UnmodeledTail;
        layout.chunks.push_back (tail);
        layout.hasTrailingGarbage = true;
        tailAppended = true;
        problem = true;
    }

    layout.cleanForSourceWrite = layout.formType == riffFourCC ("WAVE") && ! problem && declaredSizeFits
                                 && walkComplete && ! tailAppended && ! layout.chunks.empty();
    return layout;
}

} // namespace sorvel::library
