#include "ProvenanceMetadata.h"
#include "RiffChunkWalker.h"
#include <cstdio>

namespace sorvel::library
{

namespace
{
    bool provenanceRedacted (const RecallRecord& r) { return r.provenance_policy == "redacted_external"; }
    bool provenanceNone (const RecallRecord& r) { return r.provenance_policy == "none_public"; }

    juce::Time provenanceTime (juce::int64 ms) { return ms != 0 ? juce::Time (ms) : juce::Time::getCurrentTime(); }

    void provenanceAddElement (juce::XmlElement& parent, const char* name, const juce::String& value)
    {
        if (value.isNotEmpty())
            parent.createNewChildElement (name)->addTextElement (value);
    }

    juce::String provenanceSerialise (const juce::XmlElement& root)
    {
        return root.toString (juce::XmlElement::TextFormat().singleLine());
    }

    juce::Result provenanceFail (const juce::String& message) { return juce::Result::fail ("injectIxmlChunk: " + message); }
} // namespace

juce::String describeProvenanceSource (const RecallRecord& record)
{
    if (record.source_display_alias.isNotEmpty())
        return record.source_display_alias;
    if (record.source_relative_path.isNotEmpty())
        return record.source_relative_path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    return "unknown source";
}

juce::StringPairArray buildRenderProvenanceMetadata (const RecallRecord& record, juce::uint64 timeReference, bool hasTimeReference)
{
    juce::StringPairArray pairs;
    if (provenanceNone (record))
        return pairs;

    const auto when = provenanceTime (record.created_at);
    pairs.set ("bwav description", provenanceRedacted (record)
                                       ? "Sorvel render from preset: " + record.graph_preset_name
                                       : "Sorvel render: " + record.graph_preset_name + " from " + describeProvenanceSource (record));
    pairs.set ("bwav originator", "Sorvel " + record.app_version);
    // The bext reference field holds 32 bytes: a UUID fits without its dashes.
    const auto compact = record.render_id.removeCharacters ("-");
    pairs.set ("bwav originator ref", compact.length() > 32 ? record.render_id : compact);
    pairs.set ("bwav origination date", when.formatted ("%Y-%m-%d"));
    pairs.set ("bwav origination time", when.formatted ("%H:%M:%S"));
    pairs.set ("bwav time reference", juce::String (hasTimeReference ? timeReference : (juce::uint64) 0));
    pairs.set ("bwav coding history", "A=SORVEL,PRESET=" + record.graph_preset_name + ",GRAPH=" + record.graph_snapshot_hash.substring (0, 16)
                                          + ",APP=" + record.app_version);
    const auto document = buildRenderProvenanceIxml (record);
    if (document.isNotEmpty())
        pairs.set (kIxmlDocumentKey, document);
    return pairs;
}

juce::String buildRenderProvenanceIxml (const RecallRecord& record)
{
    if (provenanceNone (record))
        return {};
    const bool redacted = provenanceRedacted (record);
    const auto source = describeProvenanceSource (record);

    auto* json = new juce::DynamicObject();
    json->setProperty ("render_id", record.render_id);
    json->setProperty ("preset_name", record.graph_preset_name);
    json->setProperty ("preset_hash", record.graph_preset_hash);
    json->setProperty ("graph_hash", record.graph_snapshot_hash);
    json->setProperty ("source_hash", record.source_content_hash);
    json->setProperty ("app_version", record.app_version);
    json->setProperty ("render_settings_hash", record.render_settings_hash);
    json->setProperty ("provenance_policy", record.provenance_policy);
    if (! redacted)
    {
        json->setProperty ("source", source);
        json->setProperty ("source_relpath", record.source_relative_path);
        json->setProperty ("source_alias", record.source_display_alias);
    }
    const auto jsonText = juce::JSON::toString (juce::var (json), true, 15);

    juce::XmlElement root ("BWFXML");
    auto* user = root.createNewChildElement ("USER");
    juce::StringArray tags { "Sorvel render" };
    if (record.graph_preset_name.isNotEmpty())
        tags.add (record.graph_preset_name);
    if (! redacted)
        tags.add (source);
    user->createNewChildElement ("TAGS")->addTextElement (tags.joinIntoString (" | "));
    provenanceAddElement (*user, "SORVEL_RENDER_ID", record.render_id);
    provenanceAddElement (*user, "SORVEL_PRESET_NAME", record.graph_preset_name);
    provenanceAddElement (*user, "SORVEL_PRESET_HASH", record.graph_preset_hash);
    provenanceAddElement (*user, "SORVEL_GRAPH_HASH", record.graph_snapshot_hash);
    if (! redacted)
        provenanceAddElement (*user, "SORVEL_SOURCE", source);
    provenanceAddElement (*user, "SORVEL_SOURCE_HASH", record.source_content_hash);
    provenanceAddElement (*user, "SORVEL_APP_VERSION", record.app_version);
    provenanceAddElement (*user, "SORVEL_JSON", jsonText);
    return provenanceSerialise (root);
}

juce::Result injectIxmlChunk (const juce::File& target, const juce::String& document)
{
    if (document.isEmpty())
        return juce::Result::ok();
    if (! target.existsAsFile())
        return provenanceFail ("file does not exist");
    const auto size = target.getSize();
    if (size < 12)
        return provenanceFail ("file too small to be RIFF/WAVE");

    {
        juce::FileInputStream in (target);
        char header[12] = {};
        if (! in.openedOk() || in.read (header, 12) != 12)
            return provenanceFail ("cannot read RIFF header");
        if (std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
            return provenanceFail ("not a RIFF/WAVE container");
    }

    const auto payloadBytes = (juce::int64) document.getNumBytesAsUTF8();
    const auto padded = payloadBytes + (payloadBytes & 1);
    if (size + padded > (juce::int64) 0xffffffffLL)
        return provenanceFail ("result would overflow the 32-bit RIFF size field");

    juce::MemoryOutputStream chunk;
    chunk.write ("iXML", 4);
    chunk.writeInt ((int) (juce::uint32) payloadBytes);
    chunk.write (document.toRawUTF8(), (size_t) payloadBytes);
    if ((payloadBytes & 1) != 0)
        chunk.writeByte (0);

    const auto temp = target.getSiblingFile (target.getFileNameWithoutExtension() + "__ixml_"
                                             + juce::Uuid().toDashedString().substring (0, 8) + ".tmp");
    temp.deleteFile();
    if (! target.copyFileTo (temp))
    {
        temp.deleteFile();
        return provenanceFail ("could not create temp sibling for atomic inject");
    }
    auto failAndClean = [&temp] (const juce::String& message)
    {
        temp.deleteFile();
        return provenanceFail (message);
    };

    {
        juce::FileOutputStream out (temp, 16384);
        if (! out.openedOk())
            return failAndClean ("cannot open temp output stream");
        if (! out.setPosition (size))
            return failAndClean ("cannot seek temp to EOF");
        if (! out.write (chunk.getData(), chunk.getDataSize()))
            return failAndClean ("temp chunk write failed");
        out.flush();
        if (out.getStatus().failed())
            return failAndClean ("temp stream error after flush: " + out.getStatus().getErrorMessage());
    }

    const auto newSize = size + (juce::int64) chunk.getDataSize();
    if (temp.getSize() != newSize)
        return failAndClean ("temp size after append does not match expected");

    {
        juce::FileOutputStream out (temp);
        if (! out.openedOk() || ! out.setPosition (4))
            return failAndClean ("cannot seek temp to RIFF size word");
        if (! out.writeInt ((int) (juce::uint32) (newSize - 8)))
            return failAndClean ("cannot rewrite temp RIFF size");
        out.flush();
        if (out.getStatus().failed())
            return failAndClean ("temp size-word stream error: " + out.getStatus().getErrorMessage());
    }

    {
        juce::FileInputStream in (temp);
        const auto layout = in.openedOk() ? parseRiffChunks (in, temp.getSize()) : RiffLayout {};
        const bool hasIxml = std::any_of (layout.chunks.begin(), layout.chunks.end(), [] (const RiffChunk& c) { return c.id == "iXML"; });
        if (! layout.isRiff || ! hasIxml)
            return failAndClean ("temp failed RIFF re-walk after inject");
    }

    // rename(2) replaces the target in one step; File::moveFileTo would
    // delete it first and leave a window with no file at all.
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return failAndClean ("could not atomically replace target with temp");
    return juce::Result::ok();
}

} // namespace sorvel::library
