#include "ProvenanceMetadata.h"
#include "RiffChunkWalker.h"
#include <sorvel_core/utils/AppVersion.h>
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

    /** A rate in the general six-digit form ("48000", "22050.5"), as the
        coding history has always shown it. */
    juce::String provenanceRateText (double rate)
    {
        char text[32] = {};
        std::snprintf (text, sizeof (text), "%g", rate);
        return text;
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

juce::StringPairArray buildCombineMetadata (const std::vector<CombineSource>& sources, const CombineSpec& spec,
                                            const juce::String& combineId, juce::int64 timeMs)
{
    const auto when = provenanceTime (timeMs);
    const auto version = sorvel::getVersionString();
    const auto count = juce::String ((juce::int64) sources.size());

    juce::StringPairArray pairs;
    pairs.set ("bwav description", "Tolvane combine: " + (sources.empty() ? juce::String ("unknown") : sources.front().file.getFileName())
                                       + " from " + count + " sources");
    pairs.set ("bwav originator", "Tolvane " + version);
    pairs.set ("bwav originator ref", combineId.substring (0, 32));
    pairs.set ("bwav origination date", when.formatted ("%Y-%m-%d"));
    pairs.set ("bwav origination time", when.formatted ("%H:%M:%S"));
    pairs.set ("bwav time reference", "0");
    pairs.set ("bwav coding history", "A=TOLVANE,OP=COMBINE,SOURCES=" + count + ",SR=" + provenanceRateText (spec.sampleRate)
                                          + ",CH=" + juce::String (spec.channels) + ",BD=" + juce::String (spec.bitDepth) + ",APP=" + version);
    pairs.set (kIxmlDocumentKey, buildCombineProvenanceIxml (sources, spec, combineId));
    return pairs;
}

juce::String buildCombineProvenanceIxml (const std::vector<CombineSource>& sources, const CombineSpec& spec,
                                         const juce::String& combineId)
{
    const auto version = sorvel::getVersionString();

    juce::Array<juce::var> jsonSources;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("position", (int) i);
        // As text: a 64-bit id would lose digits as a JSON number elsewhere.
        entry->setProperty ("source_file_id", juce::String (sources[i].fileId));
        entry->setProperty ("source_relative_path", sources[i].relativePath);
        entry->setProperty ("source_content_hash", sources[i].contentHash);
        entry->setProperty ("role", "concat");
        jsonSources.add (juce::var (entry));
    }
    auto* json = new juce::DynamicObject();
    json->setProperty ("operation", "combine_concat");
    json->setProperty ("combine_id", combineId);
    json->setProperty ("app", "Tolvane");
    json->setProperty ("app_version", version);
    json->setProperty ("format", spec.format);
    json->setProperty ("sample_rate", spec.sampleRate);
    json->setProperty ("channels", spec.channels);
    json->setProperty ("bit_depth", spec.bitDepth);
    json->setProperty ("sources", jsonSources);
    const auto jsonText = juce::JSON::toString (juce::var (json), true, 15);

    juce::XmlElement root ("BWFXML");
    auto* user = root.createNewChildElement ("USER");
    juce::StringArray tags { "Tolvane combine" };
    for (size_t i = 0; i < sources.size() && i < 3; ++i)
        tags.add (sources[i].file.getFileName());
    user->createNewChildElement ("TAGS")->addTextElement (tags.joinIntoString (" | "));
    provenanceAddElement (*user, "SORVEL_OPERATION", "combine_concat");
    provenanceAddElement (*user, "SORVEL_COMBINE_ID", combineId);
    provenanceAddElement (*user, "SORVEL_APP_VERSION", version);
    provenanceAddElement (*user, "SORVEL_SOURCE_COUNT", juce::String ((juce::int64) sources.size()));
    for (size_t j = 0; j < sources.size(); ++j)
    {
        const auto prefix = "SORVEL_SOURCE_" + juce::String ((juce::int64) j) + "_";
        provenanceAddElement (*user, (prefix + "ID").toRawUTF8(), juce::String (sources[j].fileId));
        provenanceAddElement (*user, (prefix + "PATH").toRawUTF8(), sources[j].relativePath);
        provenanceAddElement (*user, (prefix + "HASH").toRawUTF8(), sources[j].contentHash);
    }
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
