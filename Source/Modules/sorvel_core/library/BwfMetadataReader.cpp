#include "BwfMetadataReader.h"
#include "LenientUtf8.h"
#include <sorvel_core/utils/BoundedXml.h>

namespace sorvel::library
{
namespace
{
constexpr int kMaxBextBytes = 4 * 1024 * 1024;
constexpr int kMaxIxmlBytes = 16 * 1024 * 1024;
constexpr int kBextFixedPart = 602;

// The framework's XML parser recurses once per level and keeps every element:
// real iXML nests a few levels and holds a few hundred elements.
constexpr int kMaxIxmlDepth = 64;
constexpr int kMaxIxmlElements = 100000;

/** Reads up to maxBytes of a chunk's data (fewer when the file ends sooner). */
juce::MemoryBlock readChunkData (juce::InputStream& stream, const RiffChunk& chunk, int maxBytes)
{
    juce::MemoryBlock data;
    if (chunk.declaredSize == 0 || ! stream.setPosition (chunk.dataOffset) || stream.getPosition() != chunk.dataOffset)
        return data;

    const auto wanted = (int) juce::jmin ((juce::int64) chunk.declaredSize, (juce::int64) maxBytes);
    data.setSize ((size_t) wanted);
    const auto got = stream.read (data.getData(), wanted);
    data.setSize ((size_t) juce::jmax (0, got));
    return data;
}

/** A fixed-size bext text: up to the first zero byte within n bytes, bytes of
    0x80 and above as "?", trailing white space removed. */
juce::String readBextText (const juce::uint8* bytes, int n)
{
    juce::String text;
    for (int i = 0; i < n && bytes[i] != 0; ++i)
        text += bytes[i] >= 0x80 ? (juce::juce_wchar) '?' : (juce::juce_wchar) bytes[i];
    return text.trimEnd();
}

juce::String jsonEscape (const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        switch (c)
        {
            case '\t': out << "\\t"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
        }
    }
    return out;
}

juce::String jsonString (const juce::String& text) { return "\"" + jsonEscape (text) + "\""; }

/** All text inside the element and its descendants, trimmed. */
juce::String elementValue (const juce::XmlElement* e)
{
    return e != nullptr ? e->getAllSubText().trim() : juce::String();
}

/** The first direct child whose tag name matches one of the names, ignoring case. */
const juce::XmlElement* firstChild (const juce::XmlElement& parent, std::initializer_list<const char*> names)
{
    for (auto* child : parent.getChildIterator())
        if (! child->isTextElement())
            for (auto* name : names)
                if (child->getTagName().equalsIgnoreCase (name))
                    return child;
    return nullptr;
}
} // namespace

void parseBextChunk (juce::InputStream& stream, const RiffChunk& chunk, BwfMetadata& record)
{
    const auto data = readChunkData (stream, chunk, kMaxBextBytes);
    if ((int) data.getSize() < kBextFixedPart)
        return;

    auto* b = static_cast<const juce::uint8*> (data.getData());
    record.bextDescription = readBextText (b, 256);
    record.bextOriginator = readBextText (b + 256, 32);
    record.bextOriginatorReference = readBextText (b + 288, 32);
    record.bextOriginationDate = readBextText (b + 320, 10);
    record.bextOriginationTime = readBextText (b + 330, 8);

    juce::uint64 timeReference = 0;
    for (int i = 7; i >= 0; --i)
        timeReference = (timeReference << 8) | b[338 + i];
    record.bextTimeReference = timeReference;
    record.hasTimeReference = true;

    const auto* umid = b + 348;
    if (std::any_of (umid, umid + 64, [] (juce::uint8 v) { return v != 0; }))
        record.bextUmid = juce::String::toHexString (umid, 64, 0).toUpperCase();

    if ((int) data.getSize() > kBextFixedPart)
        record.bextCodingHistory = readBextText (b + kBextFixedPart, (int) data.getSize() - kBextFixedPart);

    record.hasBext = true;
}

void parseIxmlChunk (juce::InputStream& stream, const RiffChunk& chunk, BwfMetadata& record)
{
    const auto data = readChunkData (stream, chunk, kMaxIxmlBytes);
    auto* bytes = static_cast<const char*> (data.getData());
    size_t begin = 0, end = data.getSize();
    if (end == 0)
        return;

    if (end >= 3 && (juce::uint8) bytes[0] == 0xef && (juce::uint8) bytes[1] == 0xbb && (juce::uint8) bytes[2] == 0xbf)
        begin = 3;
    while (end > begin && bytes[end - 1] == 0)
        --end;
    if (end == begin)
        return;

    // Bytes that are not UTF-8 become U+FFFD: the values around them survive.
    // The structure check reads the decoded text, the one the parser gets.
    const auto text = decodeUtf8Leniently (bytes + begin, end - begin);
    if (text.isEmpty())
        return;

    juce::String refusal;
    auto root = parseXmlBounded (text, { kMaxIxmlDepth, kMaxIxmlElements }, &refusal);
    if (refusal.isNotEmpty())
    {
        record.ixmlProblem = "iXML not read: " + refusal;
        return;
    }
    if (root == nullptr)
        return;

    record.ixmlProject = elementValue (firstChild (*root, { "PROJECT" }));
    record.ixmlScene = elementValue (firstChild (*root, { "SCENE" }));
    record.ixmlTake = elementValue (firstChild (*root, { "TAKE" }));
    record.ixmlNote = elementValue (firstChild (*root, { "NOTE" }));

    if (auto* circled = firstChild (*root, { "CIRCLED" }))
    {
        const auto value = elementValue (circled).toLowerCase();
        if (value.isNotEmpty())
            record.ixmlCircled = (value == "true" || value == "1" || value == "yes") ? 1 : 0;
    }

    if (auto* user = firstChild (*root, { "USER" }))
    {
        record.ixmlUserTags = elementValue (firstChild (*user, { "TAGS" }));

        juce::StringArray pairs;
        for (auto* child : user->getChildIterator())
            if (! child->isTextElement())
                pairs.add (jsonString (child->getTagName()) + ":" + jsonString (elementValue (child)));
        if (! pairs.isEmpty())
            record.ixmlUserJson = "{" + pairs.joinIntoString (",") + "}";
    }

    if (auto* tracks = firstChild (*root, { "TRACK_LIST", "TRACKLIST" }))
    {
        juce::StringArray entries;
        for (auto* track : tracks->getChildIterator())
            if (! track->isTextElement() && track->getTagName().equalsIgnoreCase ("TRACK"))
                entries.add ("{\"index\":" + jsonString (elementValue (firstChild (*track, { "CHANNEL_INDEX", "CHANNELINDEX", "INDEX" })))
                             + ",\"name\":" + jsonString (elementValue (firstChild (*track, { "NAME" }))) + "}");
        if (! entries.isEmpty())
            record.ixmlTrackListJson = "[" + entries.joinIntoString (",") + "]";
    }

    record.hasIxml = record.ixmlProject.isNotEmpty() || record.ixmlScene.isNotEmpty() || record.ixmlTake.isNotEmpty()
                     || record.ixmlNote.isNotEmpty() || record.ixmlTrackListJson.isNotEmpty()
                     || record.ixmlUserTags.isNotEmpty() || record.ixmlUserJson.isNotEmpty() || record.ixmlCircled >= 0;
}

BwfMetadata readBwfMetadata (const RiffLayout& layout, juce::InputStream& stream)
{
    BwfMetadata record;
    if (! layout.isRiff)
        return record;

    auto firstWithId = [&layout] (const char* id) -> const RiffChunk*
    {
        for (auto& c : layout.chunks)
            if (c.id == id)
                return &c;
        return nullptr;
    };

    if (auto* bext = firstWithId ("bext"); bext != nullptr && bext->status != RiffChunkStatus::OutsideRiff)
        parseBextChunk (stream, *bext, record);

    if (auto* ixml = firstWithId ("iXML"); ixml != nullptr && ixml->status != RiffChunkStatus::OutsideRiff)
        parseIxmlChunk (stream, *ixml, record);

    return record;
}

BwfMetadata readBwfMetadata (const juce::File& file)
{
    const auto size = file.getSize();
    RiffLayout layout;
    layout.fileSize = size;

    if (juce::FileInputStream walkStream (file); walkStream.openedOk())
        layout = parseRiffChunks (walkStream, size);

    if (! layout.isRiff)
        return {};

    juce::FileInputStream chunkStream (file);
    if (! chunkStream.openedOk())
        return {};

    return readBwfMetadata (layout, chunkStream);
}

} // namespace sorvel::library
