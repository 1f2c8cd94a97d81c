#include "LibraryDatabaseProvenanceSections.h"
#include "LibraryTestSupport.h"
#include <sorvel_core/library/BwfMetadataReader.h>
#include <sorvel_core/library/ProvenanceMetadata.h>
#include <sorvel_core/library/RiffChunkWalker.h>
#include <sorvel_core/utils/AtomicAudioFileWriter.h>

namespace sorvel::tests::library
{
using namespace sorvel::library;

namespace
{
RecallRecord provenanceSectionRecord (const juce::String& policy)
{
    RecallRecord r;
    r.render_id = "0123abcd-4567-89ef-0123-456789abcdef";
    r.source_content_hash = "srchash";
    r.source_relative_path = "private/field/door-slam.wav";
    r.graph_preset_name = "Warm Tape";
    r.graph_preset_hash = "presethash42";
    r.app_version = "1.0.0";
    r.graph_snapshot_hash = "0123456789abcdef0123456789abcdef";
    r.render_settings_hash = "settingshash";
    r.provenance_policy = policy;
    r.created_at = 1700000000000LL;
    return r;
}

juce::StringArray provenanceSectionFolder (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

void renderPairsPerPolicy (juce::UnitTest& t)
{
    t.beginTest ("provenance metadata: full, redacted and no provenance");
    const auto full = buildRenderProvenanceMetadata (provenanceSectionRecord ("full_internal"), 4800, true);
    t.expect (full["bwav originator"].startsWith ("Sorvel"));
    t.expectEquals (full["bwav originator ref"], juce::String ("0123abcd456789ef0123456789abcdef"));
    t.expectEquals (full["bwav description"], juce::String ("Sorvel render: Warm Tape from door-slam.wav"));
    t.expectEquals (full["bwav time reference"], juce::String ("4800"));
    t.expectEquals (full["bwav coding history"], juce::String ("A=SORVEL,PRESET=Warm Tape,GRAPH=0123456789abcdef,APP=1.0.0"));
    const auto fullDoc = full[kIxmlDocumentKey];
    t.expect (fullDoc.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BWFXML><USER>"), fullDoc.substring (0, 80));
    t.expect (fullDoc.contains ("<SORVEL_SOURCE>door-slam.wav</SORVEL_SOURCE>") && fullDoc.contains ("presethash42")
              && fullDoc.contains (provenanceSectionRecord ("").render_id));
    t.expect (juce::parseXML (fullDoc) != nullptr, "well-formed");

    const auto redacted = buildRenderProvenanceMetadata (provenanceSectionRecord ("redacted_external"), 4800, false);
    t.expectEquals (redacted["bwav description"], juce::String ("Sorvel render from preset: Warm Tape"));
    t.expectEquals (redacted["bwav originator ref"], juce::String ("0123abcd456789ef0123456789abcdef"));
    t.expectEquals (redacted["bwav time reference"], juce::String ("0"));
    const auto redactedDoc = redacted[kIxmlDocumentKey];
    t.expect (! redactedDoc.contains ("SORVEL_SOURCE>") && redactedDoc.contains ("SORVEL_GRAPH_HASH") && redactedDoc.contains ("presethash42"));
    for (auto& value : redacted.getAllValues())
        t.expect (! value.contains ("door-slam") && ! value.contains ("private/field"), "no trace of the source: " + value.substring (0, 60));

    t.expectEquals (buildRenderProvenanceMetadata (provenanceSectionRecord ("none_public"), 1, true).size(), 0);
    t.expect (buildRenderProvenanceIxml (provenanceSectionRecord ("none_public")).isEmpty());

    auto aliasRecord = provenanceSectionRecord ("full_internal");
    t.expectEquals (describeProvenanceSource (aliasRecord), juce::String ("door-slam.wav"));
    aliasRecord.source_relative_path = "a\\b\\c.wav";
    t.expectEquals (describeProvenanceSource (aliasRecord), juce::String ("c.wav"));
    aliasRecord.source_display_alias = "Door";
    t.expectEquals (describeProvenanceSource (aliasRecord), juce::String ("Door"));
    t.expectEquals (describeProvenanceSource (RecallRecord {}), juce::String ("unknown source"));
}

void injection (juce::UnitTest& t)
{
    t.beginTest ("iXML injection: a WAV gains the chunk atomically; text files and empty documents stay byte-identical");
    ScopedTestFolder folder ("provenance");
    const auto wav = folder.child ("render.wav");
    const auto pairs = buildRenderProvenanceMetadata (provenanceSectionRecord ("full_internal"), 4800, true);
    AtomicAudioFileWriter::Format format;
    format.sampleRate = 48000.0;
    format.numChannels = 1;
    format.bitsPerSample = 24;
    format.metadata = pairs;
    t.expect (AtomicAudioFileWriter::write (wav, format, [] (juce::AudioFormatWriter& w)
    {
        juce::AudioBuffer<float> b (1, 999);
        b.clear();
        return w.writeFromAudioSampleBuffer (b, 0, 999);
    }).wasOk());

    t.expect (injectIxmlChunk (wav, pairs[kIxmlDocumentKey]).wasOk());
    juce::FileInputStream in (wav);
    const auto layout = parseRiffChunks (in, wav.getSize());
    t.expect (layout.isRiff && layout.cleanForSourceWrite, "still a clean RIFF");
    t.expect (std::any_of (layout.chunks.begin(), layout.chunks.end(), [] (auto& c) { return c.id == "iXML"; }), "the iXML chunk is listed");
    const auto read = readBwfMetadata (wav);
    t.expectEquals (read.bextOriginatorReference, juce::String ("0123abcd456789ef0123456789abcdef"));
    t.expectEquals (read.bextTimeReference, (juce::uint64) 4800);
    t.expect (read.hasIxml && read.ixmlUserJson.contains ("SORVEL_RENDER_ID") && read.ixmlUserTags.contains ("Sorvel render"), read.ixmlUserJson);
    t.expect (! read.ixmlUserJson.contains ("__SORVEL_IXML"), "the private key is not in the file");
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (wav), true));
    t.expect (reader != nullptr && reader->lengthInSamples == 999, "audio length unchanged");

    struct Case { juce::File file; juce::String content; juce::String document; juce::String error; };
    const auto text = folder.child ("notes.wav");
    const auto tiny = folder.child ("tiny.wav");
    const auto rf64 = folder.child ("rf64.wav");
    const Case cases[] = {
        { text, "this is not a RIFF file at all", "<x/>", "injectIxmlChunk: not a RIFF/WAVE container" },
        { tiny, "RIFF", "<x/>", "injectIxmlChunk: file too small to be RIFF/WAVE" },
        { rf64, "RF64zzzzWAVEfmt ", "<x/>", "injectIxmlChunk: not a RIFF/WAVE container" },
        { text, "this is not a RIFF file at all", "", "" },
        { folder.child ("missing.wav"), {}, "<x/>", "injectIxmlChunk: file does not exist" },
    };
    for (auto& c : cases)
    {
        if (c.content.isNotEmpty())
            c.file.replaceWithText (c.content);
        juce::MemoryBlock before;
        c.file.loadFileAsData (before);
        const auto result = injectIxmlChunk (c.file, c.document);
        t.expectEquals (result.getErrorMessage(), c.error);
        juce::MemoryBlock after;
        c.file.loadFileAsData (after);
        t.expect (before == after, "byte-identical: " + c.file.getFileName());
    }

    juce::MemoryBlock wavBefore, wavAfter;
    wav.loadFileAsData (wavBefore);
    t.expect (injectIxmlChunk (wav, {}).wasOk());
    wav.loadFileAsData (wavAfter);
    t.expect (wavBefore == wavAfter, "an empty document changes nothing");

    const auto left = provenanceSectionFolder (folder.get());
    t.expectEquals (left.joinIntoString (","), juce::String ("notes.wav,render.wav,rf64.wav,tiny.wav"), "no *__ixml_* or staging file left");
}
} // namespace

void runLibraryProvenanceSections (juce::UnitTest& suite)
{
    renderPairsPerPolicy (suite);
    injection (suite);
}

} // namespace sorvel::tests::library
