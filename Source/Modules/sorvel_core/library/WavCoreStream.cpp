#include "WavCoreStream.h"

namespace sorvel::library
{
namespace
{
constexpr juce::uint32 kMaxBextBytesShown = 4 * 1024 * 1024;

/** One stretch of the view: bytes held here, or a range of the file. */
struct Segment
{
    juce::int64 start = 0, length = 0;
    juce::MemoryBlock bytes;          ///< used when fileOffset < 0
    juce::int64 fileOffset = -1;
};

class SegmentStream final : public juce::InputStream
{
public:
    SegmentStream (const juce::File& file, std::vector<Segment> parts)
        : source (file), segments (std::move (parts))
    {
        for (auto& s : segments)
            total = juce::jmax (total, s.start + s.length);
    }

    bool openedOk() const { return source.openedOk(); }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, total, newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;

        for (auto& s : segments)
        {
            if (done >= maxBytes)
                break;
            if (position >= s.start + s.length || position < s.start)
                continue;

            const auto within = position - s.start;
            const auto wanted = (int) juce::jmin ((juce::int64) (maxBytes - done), s.length - within);
            int got = 0;

            if (s.fileOffset < 0)
            {
                std::memcpy (out + done, static_cast<const char*> (s.bytes.getData()) + within, (size_t) wanted);
                got = wanted;
            }
            else if (source.setPosition (s.fileOffset + within))
            {
                got = juce::jmax (0, source.read (out + done, wanted));
            }

            done += got;
            position += got;
            if (got < wanted)
                break; // the file ends inside this stretch
        }

        return done;
    }

private:
    juce::FileInputStream source;
    std::vector<Segment> segments;
    juce::int64 total = 0, position = 0;
};

juce::MemoryBlock chunkHeader (const char* id, juce::uint32 size)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) size);
    return out.getMemoryBlock();
}

const RiffChunk* firstChunk (const RiffLayout& layout, const char* id)
{
    for (auto& c : layout.chunks)
        if (c.id == id && c.status != RiffChunkStatus::OutsideRiff && c.status != RiffChunkStatus::UnmodeledTail)
            return &c;
    return nullptr;
}
} // namespace

std::unique_ptr<juce::InputStream> createWavCoreStream (const juce::File& file, const RiffLayout& layout)
{
    if (! layout.isRiff || layout.formType != riffFourCC ("WAVE"))
        return {};

    const auto* fmt = firstChunk (layout, "fmt ");
    const auto* data = firstChunk (layout, "data");
    if (fmt == nullptr || data == nullptr)
        return {};

    const auto* bext = firstChunk (layout, "bext");
    if (bext != nullptr && bext->declaredSize > kMaxBextBytesShown)
        bext = nullptr;

    std::vector<Segment> segments;
    juce::int64 at = 12;
    auto addBytes = [&] (juce::MemoryBlock bytes)
    {
        Segment s;
        s.start = at;
        s.length = (juce::int64) bytes.getSize();
        s.bytes = std::move (bytes);
        at += s.length;
        segments.push_back (std::move (s));
    };
    auto addChunk = [&] (const RiffChunk& c, const char* id)
    {
        addBytes (chunkHeader (id, c.declaredSize));
        Segment s;
        s.start = at;
        s.length = (juce::int64) c.declaredSize;
        s.fileOffset = c.dataOffset;
        at += s.length;
        segments.push_back (std::move (s));
        if ((c.declaredSize & 1) != 0)
            addBytes (juce::MemoryBlock (1, true));
    };

    addChunk (*fmt, "fmt ");
    if (bext != nullptr)
        addChunk (*bext, "bext");
    addChunk (*data, "data");

    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (juce::uint32) juce::jmin ((juce::int64) 0xffffffff, at - 8));
    header.write ("WAVE", 4);
    Segment first;
    first.length = 12;
    first.bytes = header.getMemoryBlock();
    segments.insert (segments.begin(), std::move (first));

    auto stream = std::make_unique<SegmentStream> (file, std::move (segments));
    if (! stream->openedOk())
        return {};
    return stream;
}

} // namespace sorvel::library
