#include "LibraryDatabaseCueMarkerSections.h"
#include "LibraryTestSupport.h"
#include "LibraryWavFixtures.h"
#include "TestHelpers/TestSignalFiles.h"
#include <sorvel_core/library/CueMarkerCache.h>
#include <sorvel_core/library/CueMarkers.h>

namespace sorvel::tests::library
{
using namespace sorvel::library;

namespace
{
/** Writes the buffer as a 48 kHz WAV straight through the framework's
    writer (not through the code under test), with the given pairs. */
bool cueSectionWriteWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int bits,
                         const juce::StringPairArray& metadata = {})
{
    return writeBufferAsWav (file, buffer, 48000.0, bits, metadata);
}

/** Cue pairs as the framework's writer takes them: (identifier, offset) per
    cue and (identifier, text) per label, each list in file order. */
juce::StringPairArray cueSectionPairs (const std::vector<std::pair<int, int>>& cues,
                                       const std::vector<std::pair<int, juce::String>>& labels)
{
    juce::StringPairArray pairs;
    pairs.set ("NumCuePoints", juce::String ((int) cues.size()));
    for (size_t i = 0; i < cues.size(); ++i)
    {
        pairs.set ("Cue" + juce::String ((int) i) + "Identifier", juce::String (cues[i].first));
        pairs.set ("Cue" + juce::String ((int) i) + "Offset", juce::String (cues[i].second));
    }
    pairs.set ("NumCueLabels", juce::String ((int) labels.size()));
    for (size_t i = 0; i < labels.size(); ++i)
    {
        pairs.set ("CueLabel" + juce::String ((int) i) + "Identifier", juce::String (labels[i].first));
        pairs.set ("CueLabel" + juce::String ((int) i) + "Text", labels[i].second);
    }
    return pairs;
}

juce::String cueSectionDescribe (const std::vector<CueMarker>& markers)
{
    juce::StringArray parts;
    for (auto& m : markers)
        parts.add (juce::String (m.sampleOffset) + ":" + m.label);
    return parts.joinIntoString (", ");
}

juce::String cueSectionDigest (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toBase64Encoding();
}

void readsMarkersFromFiles (juce::UnitTest& t)
{
    t.beginTest ("CueMarkerReader: offsets, seconds and labels; past-end cues dropped; labels by identifier; no cue chunk");
    ScopedTestFolder folder ("combine");

    struct Case
    {
        const char* name;
        int frames;
        std::vector<std::pair<int, int>> cues;
        std::vector<std::pair<int, juce::String>> labels;
        juce::String expected;
    };
    const Case cases[] = {
        { "with-cues.wav", 2400, { { 1, 480 }, { 2, 960 }, { 3, 1440 } }, { { 1, "marker 1" }, { 2, "marker 2" }, { 3, "marker 3" } },
          "480:marker 1, 960:marker 2, 1440:marker 3" },
        { "out-of-range-cue.wav", 2400, { { 1, 480 }, { 2, 7400 } }, { { 1, "in range" }, { 2, "past end" } }, "480:in range" },
        { "at-end-cue.wav", 2400, { { 1, 2400 }, { 2, 2399 } }, { { 1, "at end" }, { 2, "last" } }, "2399:last" },
        { "identifier-cues.wav", 2400, { { 101, 1440 }, { 202, 480 }, { 303, 960 } },
          { { 303, "label-for-303" }, { 101, "label-for-101" }, { 202, "label-for-202" } },
          "480:label-for-202, 960:label-for-303, 1440:label-for-101" },
        { "unlabelled-cue.wav", 2400, { { 7, 100 } }, { { 8, "other" } }, "100:" },
        { "no-cues.wav", 1024, {}, {}, "" },
    };

    for (auto& c : cases)
    {
        const auto file = folder.child (c.name);
        const auto pairs = c.cues.empty() ? juce::StringPairArray() : cueSectionPairs (c.cues, c.labels);
        t.expect (cueSectionWriteWav (file, triangleFixture (1, c.frames, 19), 24, pairs), juce::String ("fixture written: ") + c.name);
        const auto markers = readCueMarkers (file);
        t.expectEquals (cueSectionDescribe (markers), c.expected, c.name);
        for (auto& m : markers)
            t.expectWithinAbsoluteError (m.seconds, (double) m.sampleOffset / 48000.0, 1e-9);
    }

    t.expect (readCueMarkers (folder.child ("missing.wav")).empty(), "no file: no markers");
    const auto text = folder.child ("text.wav");
    text.replaceWithText ("not audio");
    t.expect (readCueMarkers (text).empty(), "not audio: no markers");
}

void hostileDeclaredCount (juce::UnitTest& t)
{
    t.beginTest ("CueMarkerReader: a cue chunk declaring 2147483647 points costs only its real entry");
    ScopedTestFolder folder ("combine");
    const auto file = folder.child ("malformed-cue-count.wav");
    juce::AudioBuffer<float> silence (1, 480);
    silence.clear();
    t.expect (cueSectionWriteWav (file, silence, 16, cueSectionPairs ({ { 1, 240 } }, { { 1, "only" } })));

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    int position = -1;
    for (size_t p = 0; p + 12 <= bytes.getSize(); ++p)
        if (std::memcmp (data + p, "cue ", 4) == 0) { position = (int) p; break; }
    t.expect (position >= 0, "the fixture has a cue chunk");
    if (position < 0)
        return;
    const juce::uint8 huge[] = { 0xff, 0xff, 0xff, 0x7f };
    std::memcpy (data + position + 8, huge, 4);
    t.expect (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto before = residentKilobytes();
    const auto markers = readCueMarkers (file);
    const auto after = residentKilobytes();
    t.expectEquals (cueSectionDescribe (markers), juce::String ("240:only"));
    // Reserving for the declared count would take tens of gigabytes.
    t.expect (after - before < 64 * 1024, "resident memory grew by " + juce::String (after - before) + " kB");

    // Declared counts far above the real entries, as the pairs carry them.
    juce::StringPairArray pairs = cueSectionPairs ({ { 1, 10 }, { 2, 20 } }, { { 1, "a" }, { 2, "b" } });
    pairs.set ("NumCuePoints", "2147483647");
    pairs.set ("NumCueLabels", "-5");
    t.expectEquals (cueSectionDescribe (cueMarkersFromMetadata (pairs, 48000.0, 100)), juce::String ("10:, 20:"),
                    "a negative label count reads no labels; the huge cue count stops at the first gap");
}

void malformedOffsets (juce::UnitTest& t)
{
    t.beginTest ("CueMarkerReader: only plain decimal offsets inside the file count; reading stops at the first gap");
    struct Case { const char* offset; bool kept; };
    const Case cases[] = { { "480", true }, { " 480 ", true }, { "", false }, { "-5", false }, { "+5", false },
                           { "4.5", false }, { "12a", false }, { "\xd9\xa3", false }, { "1000", false } };
    for (auto& c : cases)
    {
        juce::StringPairArray pairs;
        pairs.set ("NumCuePoints", "1");
        pairs.set ("Cue0Offset", juce::String::fromUTF8 (c.offset));
        t.expectEquals ((int) cueMarkersFromMetadata (pairs, 48000.0, 1000).size(), c.kept ? 1 : 0, juce::String ("offset '") + c.offset + "'");
    }

    juce::StringPairArray gap;
    gap.set ("NumCuePoints", "3");
    gap.set ("Cue0Offset", "1");
    gap.set ("Cue2Offset", "3");
    t.expectEquals (cueSectionDescribe (cueMarkersFromMetadata (gap, 0.0, 0)), juce::String ("1:"), "stops at the missing Cue1Offset");
    t.expectEquals (cueMarkersFromMetadata (gap, 0.0, 0)[0].seconds, 0.0, "no rate: 0 seconds");
}

void writingPairs (juce::UnitTest& t)
{
    t.beginTest ("Cue pairs: labels cleaned and named, refused lists leave no cue keys, boundary markers");
    juce::StringPairArray pairs;
    pairs.set ("NumCueNotes", "1");
    pairs.set ("CueNote0Text", "old");
    pairs.set ("Artist", "kept");
    t.expect (writeCueMetadata (pairs, { { 0, "a\tb\x7f" "c", "" }, { 10, " \x01 ", "fallback" }, { 20, "", "" } }));
    t.expectEquals (pairs["NumCuePoints"], juce::String ("3"));
    t.expectEquals (pairs["NumCueLabels"], juce::String ("3"));
    t.expectEquals (pairs["CueLabel0Text"], juce::String ("abc"));
    t.expectEquals (pairs["CueLabel1Text"], juce::String ("fallback"));
    t.expectEquals (pairs["CueLabel2Text"], juce::String ("marker 3"));
    t.expectEquals (pairs["Cue1Offset"] + "/" + pairs["Cue1Order"] + "/" + pairs["Cue1Identifier"], juce::String ("10/10/2"));
    t.expect (! pairs.containsKey ("NumCueNotes") && ! pairs.containsKey ("CueNote0Text"), "old note pairs removed");
    t.expectEquals (pairs["Artist"], juce::String ("kept"));

    for (auto bad : { (juce::int64) -1, (juce::int64) 2147483648LL })
    {
        auto refused = pairs;
        t.expect (! writeCueMetadata (refused, { { 5, "ok", "" }, { bad, "bad", "" } }), "offset " + juce::String (bad) + " refused");
        t.expect (! refused.containsKey ("NumCuePoints") && ! refused.containsKey ("Cue0Offset"), "refused: no cue keys at all");
    }

    const std::vector<juce::File> sources { juce::File ("/x/one.wav"), juce::File ("/x/\x01\x02"), juce::File ("/x/th\x03ree.wav") };
    juce::StringPairArray boundary;
    t.expect (buildBoundaryCueMetadata (boundary, sources, { 100, 250, 7 }));
    t.expectEquals (boundary["Cue0Offset"] + "," + boundary["Cue1Offset"] + "," + boundary["Cue2Offset"], juce::String ("0,100,350"));
    t.expectEquals (boundary["CueLabel0Text"] + "|" + boundary["CueLabel1Text"] + "|" + boundary["CueLabel2Text"],
                    juce::String ("one.wav|source 2|three.wav"));

    struct Refusal { std::vector<juce::int64> lengths; const char* why; };
    const Refusal refusals[] = { { { 100, 250 }, "counts differ" }, { { 100, -1, 5 }, "negative length" },
                                 { { 2147483648LL, 1, 1 }, "second offset past the writable range" },
                                 { { std::numeric_limits<juce::int64>::max(), 1, 1 }, "int64 overflow" } };
    for (auto& r : refusals)
    {
        juce::StringPairArray refused;
        t.expect (! buildBoundaryCueMetadata (refused, sources, r.lengths), r.why);
        t.expect (! refused.containsKey ("NumCuePoints") && ! refused.containsKey ("Cue0Offset"), juce::String ("no cue keys: ") + r.why);
    }
}

void bakeCopy (juce::UnitTest& t)
{
    t.beginTest ("marker bake: writes a new cue-marked copy, dedups/sorts markers, drops past-EOF, and leaves source untouched");
    ScopedTestFolder folder ("combine");
    const auto source = folder.child ("source.wav");
    const auto signal = triangleFixture (2, 2400, 41);
    t.expect (cueSectionWriteWav (source, signal, 24));
    source.setLastModificationTime (juce::Time (1600000000000LL));
    const auto digest = cueSectionDigest (source);
    const auto mtime = source.getLastModificationTime().toMilliseconds();

    const std::vector<BakeMarker> markers { { 960, "second" }, { 480, "first" }, { 480, "duplicate ignored" },
                                            { -12, "negative ignored" }, { 2400, "past EOF ignored" } };
    MarkerBakeOptions options;
    options.blockSize = 8192;
    const auto destination = folder.child ("source__markers__test.wav");
    const auto result = bakeCueMarkersIntoCopy (source, destination, markers, options);
    t.expect (result.ok, "marker bake ok: " + result.error);
    t.expect (destination.existsAsFile());
    t.expectEquals (result.markerCount, 2);
    t.expectEquals (result.samplesWritten, (juce::int64) 2400);
    t.expectEquals (result.numChannels, 2);
    t.expectEquals (result.bitsPerSample, 24);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (destination), true));
    t.expect (reader != nullptr, "the copy reads back");
    if (reader != nullptr)
    {
        t.expectEquals (reader->lengthInSamples, (juce::int64) 2400);
        t.expectWithinAbsoluteError (reader->sampleRate, 48000.0, 1e-9);
        t.expectEquals ((int) reader->numChannels, 2);
        juce::AudioBuffer<float> copy (2, 2400);
        reader->read (&copy, 0, 2400, 0, true, true);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 2400; ++n)
                worst = juce::jmax (worst, std::abs (copy.getSample (c, n) - signal.getSample (c, n)));
        t.expect (worst < 1.0e-5f, "the audio is copied (largest difference " + juce::String (worst) + ")");
    }
    t.expectEquals (cueSectionDescribe (readCueMarkers (destination)), juce::String ("480:first, 960:second"));
    t.expectEquals (cueSectionDigest (source), digest, "source bytes unchanged");
    t.expectEquals (source.getLastModificationTime().toMilliseconds(), mtime, "source mtime unchanged");

    // An empty first label at an offset is filled from a later duplicate.
    const auto prepared = prepareBakeMarkers ({ { 5, "" }, { 5, "late" }, { 9, "" } }, 0);
    t.expectEquals ((int) prepared.size(), 2);
    if (prepared.size() == 2)
        t.expectEquals (prepared[0].text + "|" + prepared[1].text + "|" + prepared[1].fallbackName, juce::String ("late||marker 2"));
}

void bakeRefusals (juce::UnitTest& t)
{
    t.beginTest ("marker bake: refusals before any file is created; a cancelled bake leaves nothing");
    ScopedTestFolder folder ("combine");
    const auto source = folder.child ("source.wav");
    t.expect (cueSectionWriteWav (source, triangleFixture (1, 1000, 3), 16));
    const auto digest = cueSectionDigest (source);
    const auto link = folder.child ("link.wav");
    t.expect (link.getFullPathName().isNotEmpty() && source.createSymbolicLink (link, true));
    const auto text = folder.child ("text.wav");
    text.replaceWithText ("not audio");
    std::atomic<bool> cancelled { true };

    struct Case { juce::File from, to; bool cancel; const char* error; };
    const Case cases[] = {
        { source, source, false, "marker bake: destination must be a new copy, not the source" },
        { source, folder.child ("sub/../source.wav"), false, "marker bake: destination must be a new copy, not the source" },
        { source, link, false, "marker bake: destination must be a new copy, not the source" },
        { folder.child ("missing.wav"), folder.child ("out.wav"), false, "marker bake: source file does not exist" },
        { source, juce::File(), false, "marker bake: destination is empty" },
        { source, folder.child ("out.wav"), true, "marker bake: cancelled" },
        { text, folder.child ("out.wav"), false, nullptr },
    };
    for (auto& c : cases)
    {
        MarkerBakeOptions options;
        options.cancelFlag = c.cancel ? &cancelled : nullptr;
        const auto result = bakeCueMarkersIntoCopy (c.from, c.to, { { 10, "m" } }, options);
        const auto expected = c.error != nullptr ? juce::String (c.error) : "marker bake: cannot read source '" + text.getFullPathName() + "'";
        t.expect (! result.ok);
        t.expectEquals (result.error, expected);
    }

    juce::StringArray left;
    for (const auto& entry : juce::RangedDirectoryIterator (folder.get(), false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, juce::File::FollowSymlinks::no))
        left.add (entry.getFile().getFileName());
    for (const auto& entry : juce::RangedDirectoryIterator (folder.get(), false, ".*", juce::File::findFiles))
        left.add (entry.getFile().getFileName());
    left.sort (false);
    t.expectEquals (left.joinIntoString (","), juce::String ("link.wav,source.wav,text.wav"), "no copy and no staging file left");
    t.expectEquals (cueSectionDigest (source), digest, "source bytes unchanged");
}
juce::String cueSectionOffsets (const std::optional<std::vector<juce::int64>>& offsets)
{
    if (! offsets)
        return "<miss>";
    juce::StringArray parts;
    for (auto o : *offsets)
        parts.add (juce::String (o));
    return parts.joinIntoString (",");
}

void detectedMarkerCache (juce::UnitTest& t)
{
    t.beginTest ("cue marker cache: detected marker round-trip, stale identity, replace, refusals and cascade");
    ScopedTestFolder folder ("librarydb-cue-cache");
    LibraryDatabase db (folder.child ("library.db"));
    t.expect (db.open().wasOk(), "fresh open");
    t.expect (db.exec ("INSERT INTO library_roots (id, root_path, added_at) VALUES (1, '/r', 1)").wasOk());
    t.expect (db.exec ("INSERT INTO audio_files (id, root_id, relative_path, filename, file_size, mtime, indexed_at) "
                       "VALUES (1, 1, 'detected.wav', 'detected.wav', 2048, 9000, 1)").wasOk());

    const CueMarkerCacheKey key { 2048, 9000, "params-a" };
    t.expectEquals (cueSectionOffsets (getCachedDetectedMarkers (db, 1, key)), juce::String ("<miss>"), "no rows: a miss");
    t.expect (putCachedDetectedMarkers (db, 1, key, { 100, 400, 900 }));
    t.expectEquals (cueSectionOffsets (getCachedDetectedMarkers (db, 1, key)), juce::String ("100,400,900"));

    const CueMarkerCacheKey stale[] = { { 2049, 9000, "params-a" }, { 2048, 9001, "params-a" }, { 2048, 9000, "params-b" }, { 2048, 9000, "PARAMS-A" } };
    for (auto& k : stale)
        t.expectEquals (cueSectionOffsets (getCachedDetectedMarkers (db, 1, k)), juce::String ("<miss>"),
                        "stale key " + juce::String (k.fileSize) + "/" + juce::String (k.mtimeMs) + "/" + k.paramsHash);

    t.expect (putCachedDetectedMarkers (db, 1, key, { 42, 84 }));
    t.expectEquals (cueSectionOffsets (getCachedDetectedMarkers (db, 1, key)), juce::String ("42,84"));
    t.expectEquals (scalar (db, "SELECT group_concat(position) FROM (SELECT position FROM audio_cue_markers WHERE file_id = 1 ORDER BY position)"),
                    juce::String ("0,1"), "replace leaves exactly the new rows at positions 0 and 1");

    // One row under another key spoils the whole set.
    t.expect (db.exec ("UPDATE audio_cue_markers SET source_mtime_ms = 1 WHERE position = 1").wasOk());
    t.expectEquals (cueSectionOffsets (getCachedDetectedMarkers (db, 1, key)), juce::String ("<miss>"), "a mixed set is stale");
    t.expect (putCachedDetectedMarkers (db, 1, key, { 42, 84 }));

    struct Refusal { juce::int64 fileId; CueMarkerCacheKey key; std::vector<juce::int64> offsets; const char* why; };
    const Refusal refusals[] = { { 0, key, { 1 }, "file id 0" }, { 1, { -1, 9000, "p" }, { 1 }, "negative size" },
                                 { 1, { 2048, -1, "p" }, { 1 }, "negative mtime" }, { 1, key, { 5, -3 }, "negative offset" },
                                 { 99, key, { 1 }, "no such file row (foreign key)" } };
    for (auto& r : refusals)
        t.expect (! putCachedDetectedMarkers (db, r.fileId, r.key, r.offsets), r.why);
    t.expectEquals (cueSectionOffsets (getCachedDetectedMarkers (db, 1, key)), juce::String ("42,84"), "refusals leave the rows");

    t.expect (putCachedDetectedMarkers (db, 1, key, {}), "an empty set clears the rows");
    t.expectEquals (scalar (db, "SELECT COUNT(*) FROM audio_cue_markers"), juce::String ("0"));
    t.expect (putCachedDetectedMarkers (db, 1, key, { 7 }));
    t.expect (db.exec ("DELETE FROM audio_files WHERE id = 1").wasOk());
    t.expectEquals (scalar (db, "SELECT COUNT(*) FROM audio_cue_markers WHERE file_id = 1"), juce::String ("0"), "cascade after helper writes");

}
} // namespace

void runLibraryCueMarkerSections (juce::UnitTest& suite)
{
    readsMarkersFromFiles (suite);
    hostileDeclaredCount (suite);
    malformedOffsets (suite);
    writingPairs (suite);
    bakeCopy (suite);
    bakeRefusals (suite);
    detectedMarkerCache (suite);
}

} // namespace sorvel::tests::library
