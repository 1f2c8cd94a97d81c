#include "LibraryDatabaseCombineSections.h"
#include "LibraryTestSupport.h"
#include "TestHelpers/JuceMessageThreadCall.h"
#include "TestHelpers/TestSignalFiles.h"
#include "LibraryWavFixtures.h"
#include <librarian_app_shell/UI/LibraryCombineController.h>
#include <sorvel_core/library/BwfMetadataReader.h>
#include <sorvel_core/library/CueMarkers.h>
#include <sorvel_core/library/ProvenanceMetadata.h>
#include <sorvel_core/library/RecallRegistry.h>
#include <sorvel_ui_common/UI/NullAssetPanel.h>
#include <juce_cryptography/juce_cryptography.h>
#include <future>

namespace sorvel::tests::library
{
using librarian::LibraryCombineController;
using sorvel::library::CombineSource;
using sorvel::library::CombineSpec;
using sorvel::library::LibraryDatabase;

namespace
{
juce::String combineSectionSha (const juce::File& file)
{
    juce::FileInputStream in (file);
    return juce::SHA256 (in).toHexString().toLowerCase();
}

/** A library with a sources root holding a.wav and b.wav (mono, 24 bits,
    48 kHz, 700 and 900 frames) and their rows, a root controller and a
    combine controller writing into "Combined". */
struct CombineBench
{
    explicit CombineBench (juce::UnitTest& t) : test (t)
    {
        sources.createDirectory();
        combined.createDirectory();
        t.expect (db.open().wasOk(), "combine bench database opens");
        sourceRootId = roots.ensureManagedRoot (sources, "Combine sources");
        t.expect (sourceRootId > 0, "source root registered");
        idA = addSource ("a.wav", 700, 1);
        idB = addSource ("b.wav", 900, 33);
    }

    ~CombineBench()
    {
        controller.stopAll();
        roots.stopAll();
    }

    juce::int64 addSource (const juce::String& name, int frames, int seed)
    {
        const auto file = sources.getChildFile (name);
        test.expect (writeBufferAsWav (file, triangleFixture (1, frames, seed), 48000.0, 24), "fixture " + name);
        test.expect (db.exec ("INSERT INTO audio_files (root_id, relative_path, filename, file_size, mtime, duration_sec, sample_rate, "
                              "channels, bit_depth, format, indexed_at) VALUES (" + juce::String (sourceRootId) + ", '" + name + "', '" + name
                              + "', " + juce::String (file.getSize()) + ", 1, 0.01, 48000, 1, 24, 'WAV', 1)").wasOk(),
                     "row " + name);
        return scalar (db, "SELECT id FROM audio_files WHERE relative_path = '" + name + "'").getLargeIntValue();
    }

    juce::UnitTest& test;
    ScopedTestFolder folder { "combine" };
    juce::File sources = folder.child ("sources"), combined = folder.child ("Combined");
    LibraryDatabase db { folder.child ("library.db") };
    juce::ThreadPool pool { 1 };
    ui::NullAssetPanel panel;
    librarian::LibraryRootController roots { db, pool, panel };
    juce::StringArray statuses;
    LibraryCombineController controller { db, roots, pool, combined, &panel,
                                          [this] (const juce::String& s) { statuses.add (s); }, {} };
    juce::int64 sourceRootId = -1, idA = -1, idB = -1;
};

/** Names in the folder that a combine must never leave behind. */
juce::StringArray combineSectionLeftovers (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        if (name.contains (".part-") || name.contains ("__ixml_") || name.endsWith (".wav"))
            names.add (name);
    }
    return names;
}

void combineMetadataBuilders (juce::UnitTest& t)
{
    t.beginTest ("combine provenance: bext pairs name the first source and the format; iXML lists every source in order");
    std::vector<CombineSource> sources (3);
    const char* names[] = { "a.wav", "b.wav", "c & d.wav" };
    for (int i = 0; i < 3; ++i)
    {
        sources[(size_t) i].fileId = 10 + i;
        sources[(size_t) i].file = juce::File ("/library/sfx").getChildFile (names[i]);
        sources[(size_t) i].relativePath = juce::String ("sfx/") + names[i];
        sources[(size_t) i].contentHash = juce::String::repeatedString (juce::String (i), 64);
    }
    CombineSpec spec;
    spec.sampleRate = 48000.0;
    spec.channels = 2;
    spec.bitDepth = 24;
    const auto id = juce::String::repeatedString ("0123456789abcdef", 4);
    const auto when = juce::Time (2031, 4, 5, 6, 7, 8).toMilliseconds();

    const auto two = std::vector<CombineSource> (sources.begin(), sources.begin() + 2);
    const auto pairs = sorvel::library::buildCombineMetadata (two, spec, id, when);
    t.expectEquals (pairs["bwav description"], juce::String ("Tolvane combine: a.wav from 2 sources"));
    t.expectEquals (pairs["bwav coding history"], juce::String ("A=TOLVANE,OP=COMBINE,SOURCES=2,SR=48000,CH=2,BD=24,APP=1.3.2"));
    t.expectEquals (pairs["bwav originator"], juce::String ("Tolvane 1.3.2"));
    t.expectEquals (pairs["bwav originator ref"], juce::String ("0123456789abcdef0123456789abcdef"));
    t.expectEquals (pairs["bwav origination date"] + " " + pairs["bwav origination time"], juce::String ("2031-05-05 06:07:08"));
    t.expectEquals (pairs["bwav time reference"], juce::String ("0"));
    t.expectEquals (pairs[sorvel::library::kIxmlDocumentKey], sorvel::library::buildCombineProvenanceIxml (two, spec, id));

    struct RateCase { double rate; const char* text; };
    for (auto c : { RateCase { 44100.0, "SR=44100," }, RateCase { 22050.5, "SR=22050.5," }, RateCase { 192000.0, "SR=192000," } })
    {
        spec.sampleRate = c.rate;
        t.expect (sorvel::library::buildCombineMetadata (two, spec, id, when)["bwav coding history"].contains (c.text), c.text);
    }
    t.expectEquals (sorvel::library::buildCombineMetadata ({}, spec, id, when)["bwav description"],
                    juce::String ("Tolvane combine: unknown from 0 sources"));

    spec.sampleRate = 48000.0;
    const auto document = sorvel::library::buildCombineProvenanceIxml (sources, spec, id);
    t.expect (document.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BWFXML>"), document.substring (0, 60));
    const auto xml = juce::parseXML (document);
    t.expect (xml != nullptr && xml->hasTagName ("BWFXML"));
    const auto* user = xml != nullptr ? xml->getChildByName ("USER") : nullptr;
    t.expect (user != nullptr, "USER element");
    if (user == nullptr)
        return;
    juce::StringArray order;
    for (auto* e : user->getChildIterator())
        order.add (e->getTagName());
    t.expectEquals (order.joinIntoString (","),
                    juce::String ("TAGS,SORVEL_OPERATION,SORVEL_COMBINE_ID,SORVEL_APP_VERSION,SORVEL_SOURCE_COUNT,"
                                  "SORVEL_SOURCE_0_ID,SORVEL_SOURCE_0_PATH,SORVEL_SOURCE_0_HASH,"
                                  "SORVEL_SOURCE_1_ID,SORVEL_SOURCE_1_PATH,SORVEL_SOURCE_1_HASH,"
                                  "SORVEL_SOURCE_2_ID,SORVEL_SOURCE_2_PATH,SORVEL_SOURCE_2_HASH,SORVEL_JSON"));
    t.expectEquals (user->getChildElementAllSubText ("TAGS", {}), juce::String ("Tolvane combine | a.wav | b.wav | c & d.wav"));
    t.expectEquals (user->getChildElementAllSubText ("SORVEL_COMBINE_ID", {}), id);
    t.expectEquals (user->getChildElementAllSubText ("SORVEL_SOURCE_2_PATH", {}), juce::String ("sfx/c & d.wav"));
    t.expectEquals (user->getChildElementAllSubText ("SORVEL_SOURCE_1_ID", {}), juce::String ("11"));

    const auto json = juce::JSON::parse (user->getChildElementAllSubText ("SORVEL_JSON", {}));
    t.expectEquals (json["operation"].toString(), juce::String ("combine_concat"));
    t.expectEquals (json["app"].toString(), juce::String ("Tolvane"));
    t.expectEquals ((int) json["bit_depth"], 24);
    t.expectEquals (json["sources"].size(), 3);
    t.expect (json["sources"][1]["source_file_id"].isString(), "source ids travel as text");
    t.expectEquals (json["sources"][2]["source_content_hash"].toString(), sources[2].contentHash);
    t.expectEquals ((int) json["sources"][2]["position"], 2);
}

void stageOneRefusals (juce::UnitTest& t)
{
    t.beginTest ("combine stage 1: refusals name their cause and leave no output or staging file");
    CombineBench bench (t);
    const auto noCancel = [] { return false; };
    auto stage1 = [&bench] (std::vector<juce::int64> ids, std::function<bool()> cancel, bool flag = false)
    {
        return LibraryCombineController::combine (bench.db, ids, bench.combined, cancel,
                                                  std::make_shared<std::atomic<bool>> (flag)).error;
    };
    t.expectEquals (stage1 ({ bench.idA }, noCancel), juce::String ("Select at least two files to combine"));
    t.expectEquals (stage1 ({ bench.idA, bench.idB + 100 }, noCancel), juce::String ("One or more selected files are no longer available"));
    t.expectEquals (stage1 ({ bench.idA, bench.idB }, [] { return true; }), juce::String ("combine: cancelled"));
    t.expectEquals (stage1 ({ bench.idA, bench.idB }, noCancel, true), juce::String ("combine: cancelled"), "the shared flag reaches the join");

    // A row whose file became unreadable, and one whose file is gone.
    const auto textFile = bench.sources.getChildFile ("c.wav");
    const auto idC = bench.addSource ("c.wav", 10, 0);
    t.expect (textFile.replaceWithText ("not audio"));
    t.expectEquals (stage1 ({ bench.idA, idC }, noCancel), "combine: cannot read source '" + textFile.getFullPathName() + "'");
    t.expect (bench.sources.getChildFile ("b.wav").deleteFile());
    t.expectEquals (stage1 ({ bench.idA, bench.idB }, noCancel), juce::String ("combine: source file missing: b.wav"));

    t.expect (combineSectionLeftovers (bench.combined).isEmpty(), combineSectionLeftovers (bench.combined).joinIntoString (", "));
}

void blockingCombine (juce::UnitTest& t)
{
    t.beginTest ("combine: a.wav + b.wav become one indexed derivative in \"Combined renders\" with ordered sources and the tag union");
    CombineBench bench (t);
    t.expect (bench.db.setFileTags (bench.idA, { "alpha", "shared" }).wasOk() && bench.db.setFileTags (bench.idB, { "beta", "shared" }).wasOk());

    LibraryCombineController::Result first, second;
    t.expect (callOnJuceMessageThread ([&] { first = bench.controller.combineBlockingForSmoke ({ bench.idA, bench.idB });
                                             second = bench.controller.combineBlockingForSmoke ({ bench.idA, bench.idB }); }),
              "ran on the message thread");
    t.expect (first.ok, "combine ok: " + first.error);
    t.expect (first.derivativeId > 0 && second.derivativeId > 0 && first.derivativeId != second.derivativeId);

    const auto hashA = combineSectionSha (bench.sources.getChildFile ("a.wav")), hashB = combineSectionSha (bench.sources.getChildFile ("b.wav"));
    const juce::String manifest = "tolvane-combine-concat-v1\nformat=wav\nsample_rate=48000.0000000000\nchannels=1\nbit_depth=24\n"
                                  "source_hash=" + hashA + "\nsource_hash=" + hashB + "\n";
    const auto combineId = juce::SHA256 (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8()).toHexString();
    t.expectEquals (first.outputFile.getFileName(), "a__combine__" + combineId.substring (0, 8) + ".wav");
    t.expectEquals (second.outputFile.getFileName(), "a__combine__" + combineId.substring (0, 8) + "_1.wav", "the same combine again");
    t.expect (first.outputFile.getParentDirectory() == bench.combined && first.outputFile.existsAsFile());
    t.expectEquals (scalar (bench.db, "SELECT label FROM library_roots r JOIN audio_files f ON f.root_id = r.id WHERE f.id = "
                                          + juce::String (first.derivativeId)),
                    juce::String ("Combined renders"));
    t.expect (bench.statuses.contains ("Combined into " + first.outputFile.getFileName()), bench.statuses.joinIntoString (" | "));

    const auto bwf = sorvel::library::readBwfMetadata (first.outputFile);
    t.expectEquals (bwf.bextDescription, juce::String ("Tolvane combine: a.wav from 2 sources"));
    t.expect (bwf.bextCodingHistory.startsWith ("A=TOLVANE,OP=COMBINE,SOURCES=2,SR=48000"), bwf.bextCodingHistory);
    t.expect (bwf.hasIxml && bwf.ixmlUserJson.contains ("SORVEL_COMBINE_ID") && bwf.ixmlUserJson.contains (combineId), bwf.ixmlUserJson);
    juce::StringArray cues;
    for (auto& m : sorvel::library::readCueMarkers (first.outputFile))
        cues.add (juce::String (m.sampleOffset) + ":" + m.label);
    t.expectEquals (cues.joinIntoString (","), juce::String ("0:a.wav,700:b.wav"));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (first.outputFile), true));
    t.expect (reader != nullptr && reader->lengthInSamples == 1600 && reader->sampleRate == 48000.0, "1600 frames at 48 kHz");

    const auto derivative = juce::String (first.derivativeId);
    t.expectEquals (scalar (bench.db, "SELECT row_kind || ':' || derived_from_file_id FROM audio_files WHERE id = " + derivative),
                    "derivative:" + juce::String (bench.idA));
    juce::StringArray rows;
    for (auto& r : sorvel::library::getDerivationSourcesForDerivative (bench.db, first.derivativeId))
        rows.add (juce::String (r.position) + "|" + juce::String (r.source_file_id.value_or (-1)) + "|" + r.source_relative_path + "|"
                  + r.source_content_hash + "|" + r.role);
    t.expectEquals (rows.joinIntoString ("\n"), "0|" + juce::String (bench.idA) + "|a.wav|" + hashA + "|concat\n"
                                                    + "1|" + juce::String (bench.idB) + "|b.wav|" + hashB + "|concat");
    t.expectEquals (bench.db.getFileTags (first.derivativeId).joinIntoString (","), juce::String ("alpha,beta,shared"));
    t.expectEquals (bench.db.getFileTags (second.derivativeId).joinIntoString (","), juce::String ("alpha,beta,shared"));
    t.expect (combineSectionLeftovers (bench.combined).size() == 2, combineSectionLeftovers (bench.combined).joinIntoString (", "));
}

void primarySourceDeletedMeanwhile (juce::UnitTest& t)
{
    t.beginTest ("combine: a first source deleted while stage 2 waits leaves a null primary link and keeps its hash");
    CombineBench bench (t);
    LibraryCombineController::Result result;
    t.expect (callOnJuceMessageThread ([&]
    {
        // Delivered by the first turn of the message loop, which is stage 2's wait for the indexer.
        juce::MessageManager::callAsync ([&bench] { bench.db.exec ("DELETE FROM audio_files WHERE id = " + juce::String (bench.idA)); });
        result = bench.controller.combineBlockingForSmoke ({ bench.idA, bench.idB });
    }));
    t.expect (result.ok, "combine ok: " + result.error);
    t.expectEquals (scalar (bench.db, "SELECT row_kind || ':' || ifnull (derived_from_file_id, 'null') FROM audio_files WHERE id = "
                                          + juce::String (result.derivativeId)),
                    juce::String ("derivative:null"));
    const auto rows = sorvel::library::getDerivationSourcesForDerivative (bench.db, result.derivativeId);
    t.expect (rows.size() == 2, "two derivation rows");
    if (rows.size() == 2)
    {
        t.expect (! rows[0].source_file_id.has_value() && rows[1].source_file_id == bench.idB, "first link null, second live");
        t.expectEquals (rows[0].source_content_hash, combineSectionSha (bench.sources.getChildFile ("a.wav")));
    }
}

void refusedRootDeletesOutput (juce::UnitTest& t)
{
    t.beginTest ("combine: when \"Combined\" cannot become a root, the committed output is deleted and named in the result");
    CombineBench bench (t);
    t.expect (bench.roots.ensureManagedRoot (bench.combined.getChildFile ("already-indexed-child"), "Existing child root") > 0);
    LibraryCombineController::Result result;
    t.expect (callOnJuceMessageThread ([&] { result = bench.controller.combineBlockingForSmoke ({ bench.idA, bench.idB }); }));
    t.expect (! result.ok && result.derivativeId == -1);
    t.expectEquals (result.error, juce::String ("combine: could not register the Combined managed root"));
    t.expect (result.outputFile.getFullPathName().isNotEmpty() && ! result.outputFile.exists(), result.outputFile.getFullPathName());
    t.expect (combineSectionLeftovers (bench.combined).isEmpty(), combineSectionLeftovers (bench.combined).joinIntoString (", "));

    t.beginTest ("combine: the blocking path refuses any thread but the message thread");
    auto offThread = std::async (std::launch::async, [&bench] { return bench.controller.combineBlockingForSmoke ({ bench.idA, bench.idB }); });
    t.expectEquals (offThread.get().error, juce::String ("combine: blocking smoke path must run on the message thread"));
}
} // namespace

void runLibraryCombineSections (juce::UnitTest& suite)
{
    combineMetadataBuilders (suite);
    stageOneRefusals (suite);
    blockingCombine (suite);
    primarySourceDeletedMeanwhile (suite);
    refusedRootDeletesOutput (suite);
}

} // namespace sorvel::tests::library
