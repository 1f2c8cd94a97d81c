#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryTestSupport.h"
#include "LibraryWavFixtures.h"
#include <sorvel_core/library/BwfMetadataReader.h>
#include <sorvel_core/library/CloudStubDetector.h>
#include <sorvel_core/library/LibraryIndexer.h>
#include <sorvel_core/library/LibraryLog.h>
#include <sorvel_core/library/LibraryQuery.h>
#include <sorvel_core/library/UcsFilenameParser.h>
#include <sorvel_core/utils/AudioFileExtensions.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel::tests
{
using namespace sorvel::library;
using library::WavBuilder;
using library::makeBext;
using library::scalar;

namespace
{
/** Collects the reports of one scan and signals its terminal report. */
struct ScanWatcher
{
    std::mutex lock;
    std::vector<ScanProgress> reports;
    juce::WaitableEvent finished { true };
    std::function<void (const ScanProgress&)> onReport;

    LibraryIndexer::ProgressCallback callback()
    {
        return [this] (const ScanProgress& p)
        {
            {
                std::lock_guard<std::mutex> g (lock);
                reports.push_back (p);
            }
            if (onReport)
                onReport (p);
            if (p.state != ScanState::Running)
                finished.signal();
        };
    }

    void reset()
    {
        std::lock_guard<std::mutex> g (lock);
        reports.clear();
        finished.reset();
    }

    ScanProgress last()
    {
        std::lock_guard<std::mutex> g (lock);
        return reports.empty() ? ScanProgress() : reports.back();
    }

    int count (ScanPhase phase, ScanState state)
    {
        std::lock_guard<std::mutex> g (lock);
        return (int) std::count_if (reports.begin(), reports.end(), [&] (auto& r) { return r.phase == phase && r.state == state; });
    }
};

/** Runs one scan to its terminal report and until the pool has let the job go. */
ScanProgress scanToEnd (LibraryIndexer& indexer, ScanWatcher& watcher, juce::int64 rootId, bool resumable = false)
{
    watcher.reset();
    const auto started = resumable ? indexer.startResumableScan (rootId) : indexer.startScan (rootId);
    if (started.failed())
        return {};
    watcher.finished.wait (120000);
    for (int i = 0; i < 2000 && indexer.isScanRunning(); ++i)
        juce::Thread::sleep (5);
    return watcher.last();
}

/** A case folder with a library database, a one-thread pool and an indexer
    for the root folder "root" (register it once its files are written). */
struct ScanBench
{
    ScanBench() { db.open(); }

    bool registerRoot (const juce::String& label) { return indexer.addRoot (root, label, rootId).wasOk(); }
    ScanProgress scan (bool resumable = false) { return scanToEnd (indexer, watcher, rootId, resumable); }

    ScopedTestFolder folder { "LibraryIndexer" };
    juce::File root { folder.child ("root") };
    LibraryDatabase db { folder.child ("library.db") };
    juce::ThreadPool pool { 1 };
    ScanWatcher watcher;
    LibraryIndexer indexer { db, pool, watcher.callback() };
    juce::int64 rootId = -1;
};

juce::String fileId (LibraryDatabase& db, const juce::String& relativePath)
{
    juce::String id;
    db.queryRows ("SELECT id FROM audio_files WHERE relative_path = ?", { relativePath },
                  [&] (const juce::StringArray& r) { id = r[0]; return false; });
    return id;
}

juce::String column (LibraryDatabase& db, const juce::String& sql, const juce::StringArray& binds)
{
    juce::String value ("<none>");
    db.queryRows (sql, binds, [&] (const juce::StringArray& r) { value = r[0]; return false; });
    return value;
}

juce::StringArray ftsIds (LibraryDatabase& db, const juce::String& table, const juce::String& match)
{
    juce::StringArray ids;
    db.queryRows ("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid", { match },
                  [&] (const juce::StringArray& r) { ids.add (r[0]); return true; });
    return ids;
}

juce::MemoryBlock hexBytes (const char* text)
{
    juce::MemoryBlock b;
    b.loadFromHexString (text);
    return b;
}

RiffLayout walk (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    return parseRiffChunks (in, (juce::int64) bytes.getSize());
}

BwfMetadata readFromBytes (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    const auto layout = parseRiffChunks (in, (juce::int64) bytes.getSize());
    juce::MemoryInputStream second (bytes, false);
    return readBwfMetadata (layout, second);
}

const char* kFullIxml = R"(<?xml version="1.0" encoding="UTF-8"?>
<BWFXML><IXML_VERSION>2.1</IXML_VERSION><PROJECT>Harbour Night</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE>
<NOTE>wind from the north</NOTE><CIRCLED>TRUE</CIRCLED>
<USER><TAGS>ocean|night</TAGS><CUSTOM>value "quoted"</CUSTOM></USER>
<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK></TRACK_LIST></BWFXML>)";

/** Markup of the given depth: nested <L> elements around one text. */
juce::String nestedMarkup (int depth)
{
    return juce::String::repeatedString ("<L>", depth) + "x" + juce::String::repeatedString ("</L>", depth);
}

/** A RIFF/WAVE file of fmt and data (one 48 kHz mono frame) followed by
    emptyChunks empty "JUNK" chunks, written in pieces so the test itself
    never holds the whole file. */
bool writeFileOfEmptyChunks (const juce::File& f, int emptyChunks)
{
    WavBuilder oneFrame;
    oneFrame.frames = 1;
    const auto head = oneFrame.build();
    f.deleteFile();
    juce::FileOutputStream out (f);
    if (! out.openedOk())
        return false;

    const auto riffSize = (juce::uint32) (head.getSize() - 8 + (size_t) emptyChunks * 8);
    out.write ("RIFF", 4);
    out.writeInt ((int) riffSize);
    out.write (static_cast<const char*> (head.getData()) + 8, head.getSize() - 8);

    juce::MemoryOutputStream block;
    for (int i = 0; i < 4096; ++i)
    {
        block.write ("JUNK", 4);
        block.writeInt (0);
    }
    for (int written = 0; written < emptyChunks; written += 4096)
        out.write (block.getData(), (size_t) juce::jmin (4096, emptyChunks - written) * 8);
    out.flush();
    return out.getStatus().wasOk();
}

/** Resets the cloud probe when a case ends. */
struct CloudProbeReset { ~CloudProbeReset() { setCloudPlaceholderProbe ({}); } };
} // namespace

class LibraryIndexerTests : public SorvelUnitTest
{
public:
    LibraryIndexerTests() : SorvelUnitTest ("LibraryIndexer", "Library") {}

    void runTest() override
    {
        riffWalker();
        bwfReader();
        ucsNames();
        firstScanAndRescans();
        quarantineAcrossResumableScans();
        startRefusalsAndUnreachableRoot();
        cancelAndResume();
        destroyMidScan();
        largeTreeAndSearch();
        realWorldFiles();
        hostileChunks();
        hostileIxml();
        awkwardPaths();
        linkCycle();
    }

private:
    //==============================================================================
    void riffWalker()
    {
        beginTest ("A clean broadcast-wave file walks into fmt, bext, iXML and data, all Ok and clean");
        {
            WavBuilder w;
            w.bext = makeBext ("desc");
            w.ixml = "<BWFXML><PROJECT>p</PROJECT></BWFXML>";
            const auto layout = walk (w.build());
            expect (layout.isRiff && layout.formType == riffFourCC ("WAVE") && layout.cleanForSourceWrite);
            juce::StringArray ids;
            for (auto& c : layout.chunks)
            {
                ids.add (c.id);
                expect (c.status == RiffChunkStatus::Ok && c.dataOffset == c.headerOffset + 8);
            }
            expect (ids == juce::StringArray { "fmt ", "bext", "iXML", "data" }, ids.joinIntoString (","));
            expectEquals (layout.chunks[0].headerOffset, (juce::int64) 12);
            expect (layout.chunks[1].declaredSize >= 602);
        }

        beginTest ("Damaged or unusual layouts are described, never trusted");
        {
            WavBuilder odd;
            odd.extraChunks = { { "_PMX", hexBytes ("0102030405") }, { "aXML", hexBytes ("3c613e") }, { "cue ", hexBytes ("00000000") } };
            const auto oddLayout = walk (odd.build());
            expect (oddLayout.cleanForSourceWrite, "unknown and odd-sized chunks keep a file clean");
            const auto& pmx = oddLayout.chunks[1];
            expect (pmx.id == "_PMX" && pmx.padOffset == pmx.dataOffset + 5 && pmx.padByte == 0 && pmx.span == 14);

            WavBuilder withIxml;
            withIxml.ixml = "<BWFXML><PROJECT>p</PROJECT></BWFXML>";
            auto hugeIxml = withIxml.build();
            const auto ixmlChunk = walk (hugeIxml).chunks[1];
            auto* sizeField = static_cast<juce::uint8*> (hugeIxml.getData()) + ixmlChunk.headerOffset + 4;
            const juce::uint32 tenMiB = 10u * 1024u * 1024u;
            for (int i = 0; i < 4; ++i)
                sizeField[i] = (juce::uint8) ((tenMiB >> (8 * i)) & 0xff);
            const auto truncated = walk (hugeIxml);
            expect (! truncated.cleanForSourceWrite);
            expect (truncated.chunks.back().id == "iXML" && truncated.chunks.back().status == RiffChunkStatus::Truncated,
                    "the walk stops at the chunk whose size cannot be true");

            const auto text = juce::MemoryBlock ("plain text, no RIFF here", 24);
            for (auto& bytes : { text, juce::MemoryBlock() })
            {
                const auto l = walk (bytes);
                expect (! l.isRiff && l.chunks.empty() && ! l.cleanForSourceWrite);
            }

            juce::MemoryOutputStream bare;
            bare.write ("RIFF", 4);
            bare.writeInt (4);
            bare.write ("WAVE", 4);
            const auto bareLayout = walk (bare.getMemoryBlock());
            expect (bareLayout.isRiff && bareLayout.chunks.empty() && ! bareLayout.cleanForSourceWrite);

            for (int tail : { 1, 6, 7 })
            {
                auto bytes = WavBuilder().build();
                juce::MemoryBlock garbage ((size_t) tail, true);
                bytes.append (garbage.getData(), garbage.getSize());
                const auto l = walk (bytes);
                expect (! l.cleanForSourceWrite && l.hasTrailingGarbage);
                expect (l.chunks.back().id == "????" && l.chunks.back().status == RiffChunkStatus::UnmodeledTail
                        && l.chunks.back().span == tail, "tail of " + juce::String (tail));
            }

            // The stream ends two bytes into a header the file size promised.
            auto cutHeader = WavBuilder().build();
            cutHeader.append ("ab", 2);
            juce::MemoryInputStream cutStream (cutHeader, false);
            const auto cut = parseRiffChunks (cutStream, (juce::int64) cutHeader.getSize() + 6);
            const auto cutChunk = std::find_if (cut.chunks.begin(), cut.chunks.end(),
                                                [] (auto& c) { return c.status == RiffChunkStatus::Truncated; });
            expect (cutChunk != cut.chunks.end() && cutChunk->id == "ab" && cutChunk->headerOffset == (juce::int64) cutHeader.getSize() - 2,
                    "a chunk id cut short shows only the bytes read");

            WavBuilder oddData;
            oddData.dataOverride = juce::MemoryBlock (255, true);
            const auto padded = walk (oddData.build());
            expect (padded.cleanForSourceWrite && ! padded.hasTrailingGarbage, "a final pad byte is part of its chunk");
            expectEquals (padded.chunks.back().padOffset, padded.chunks.back().dataOffset + 255);
        }
    }

    //==============================================================================
    void bwfReader()
    {
        beginTest ("bext and iXML values read back verbatim, with time reference and UMID");
        {
            juce::MemoryBlock umid ("PRESENTUMID12345", 16);
            umid.setSize (64, true);
            WavBuilder w;
            w.bext = makeBext ("ocean waves crashing", "Sorvel Tests", "REF-0042", "2026-06-20", "21:15:00", 144000, umid,
                               "A=PCM,F=48000,W=16,M=mono");
            w.ixml = kFullIxml;
            const auto m = readFromBytes (w.build());

            expect (m.hasBext && m.hasIxml);
            expectEquals (m.bextDescription, juce::String ("ocean waves crashing"));
            expectEquals (m.bextOriginator, juce::String ("Sorvel Tests"));
            expectEquals (m.bextOriginatorReference, juce::String ("REF-0042"));
            expectEquals (m.bextOriginationDate, juce::String ("2026-06-20"));
            expectEquals (m.bextOriginationTime, juce::String ("21:15:00"));
            expect (m.hasTimeReference && m.bextTimeReference == 144000);
            expectEquals (m.bextCodingHistory, juce::String ("A=PCM,F=48000,W=16,M=mono"));
            expectEquals (m.bextUmid.length(), 128);
            expect (m.bextUmid.startsWith ("50524553454E54554D49443132333435") && m.bextUmid == m.bextUmid.toUpperCase());
            expectEquals (m.ixmlProject, juce::String ("Harbour Night"));
            expectEquals (m.ixmlScene, juce::String ("12A"));
            expectEquals (m.ixmlTake, juce::String ("3"));
            expectEquals (m.ixmlNote, juce::String ("wind from the north"));
            expectEquals (m.ixmlCircled, 1);
            expectEquals (m.ixmlUserTags, juce::String ("ocean|night"));
            expectEquals (m.ixmlUserJson, juce::String (R"({"TAGS":"ocean|night","CUSTOM":"value \"quoted\""})"));
            expectEquals (m.ixmlTrackListJson, juce::String (R"([{"index":"1","name":"Boom"}])"));
        }

        beginTest ("Vendor iXML, malformed iXML and unterminated bext fields give what can be read, no more");
        {
            WavBuilder vendor;
            vendor.ixml = "<iXML><Project>Proj</Project><Scene>S1</Scene><Note>n</Note><User><Tags>a|b</Tags></User></iXML>";
            const auto v = readFromBytes (vendor.build());
            expect (v.ixmlProject == "Proj" && v.ixmlScene == "S1" && v.ixmlNote == "n" && v.ixmlTake.isEmpty() && v.ixmlUserTags == "a|b");

            WavBuilder broken;
            broken.bext = makeBext ("still readable");
            broken.ixml = "<BWFXML><PROJECT>unclosed";
            const auto b = readFromBytes (broken.build());
            expect (b.hasBext && b.bextDescription == "still readable");
            expect (! b.hasIxml && b.ixmlProject.isEmpty() && b.ixmlCircled == -1);

            auto bext = makeBext ({}, "Originator", {}, {}, {}, 0, {}, {});
            std::memset (bext.getData(), 'A', 255);
            static_cast<juce::uint8*> (bext.getData())[255] = 0xE2;
            WavBuilder overlong;
            overlong.bext = bext;
            const auto o = readFromBytes (overlong.build());
            expectEquals (o.bextDescription, juce::String::repeatedString ("A", 255) + "?");
            expectEquals (o.bextOriginator, juce::String ("Originator"));

            WavBuilder cutUtf8;
            cutUtf8.extraChunks = { { "iXML", juce::MemoryBlock ("<BWFXML><NOTE>caf\xc3", 19) } };
            const auto cut = readFromBytes (cutUtf8.build());
            expect (! cut.hasIxml || cut.ixmlNote.startsWith ("caf"), "a cut UTF-8 sequence is parsed or left empty");

            const auto plain = readFromBytes (WavBuilder().build());
            expect (! plain.hasBext && ! plain.hasIxml && plain.ixmlCircled == -1);
            const auto missing = readBwfMetadata (juce::File ("/nonexistent/sorvel/none.wav"));
            expect (! missing.hasBext && ! missing.hasIxml);
        }
    }

    //==============================================================================
    void hostileChunks()
    {
        beginTest ("A 10 MB RIFF of empty chunks walks within bounded memory, is never clean, and its audio still indexes");
        ScanBench bench;
        const auto file = bench.root.getChildFile ("many_chunks.wav");
        bench.root.createDirectory();
        constexpr int emptyChunks = 10 * 1024 * 1024 / 8;
        expect (writeFileOfEmptyChunks (file, emptyChunks));

        {
            const auto before = library::residentKilobytes();
            juce::FileInputStream in (file);
            const auto layout = parseRiffChunks (in, file.getSize());
            const auto grownKb = library::residentKilobytes() - before;

            expect (before > 0, "VmRSS is readable");
            expect (grownKb < 64 * 1024, "the walk grew the process by " + juce::String (grownKb) + " kB");
            expect (layout.isRiff && layout.chunkLimitReached && ! layout.cleanForSourceWrite);
            expectEquals ((int) layout.chunks.size(), (int) kMaxChunksKept);
            expect (! layout.hasTrailingGarbage, "the bytes past the limit are not called garbage");
        }

        expect (bench.registerRoot ("chunks"));
        const auto done = bench.scan();
        expect (done.state == ScanState::Complete);
        expectEquals (scalar (bench.db, "SELECT availability || '|' || sample_rate || '|' || channels FROM audio_files"),
                      juce::String ("ok|48000|1"));
    }

    void hostileIxml()
    {
        beginTest ("iXML too deep, too large or with a document type is left unread and says why; the bext still reads");
        {
            const auto flat = "<BWFXML>" + juce::String::repeatedString ("<T/>", 100001) + "</BWFXML>";
            struct Case { juce::String xml; const char* problem; };
            const Case cases[] = {
                { "<BWFXML><PROJECT>p</PROJECT>" + nestedMarkup (63) + "</BWFXML>", "" },
                { "<BWFXML><PROJECT>p</PROJECT>" + nestedMarkup (64) + "</BWFXML>", "nested more than 64 levels" },
                { "<BWFXML>" + nestedMarkup (100000) + "</BWFXML>", "nested more than 64 levels" },
                { flat, "more than 100000 elements" },
                { "<!DOCTYPE x [<!ENTITY a \"&a;\">]><BWFXML><NOTE>&a;</NOTE></BWFXML>", "document type" },
                { "<?xml version=\"1.0\"?><!-- <a><b><c> --><BWFXML a=\"<x>\"><![CDATA[<q><q>]]><PROJECT>p</PROJECT></BWFXML>", "" },
            };
            for (auto& c : cases)
            {
                WavBuilder w;
                w.bext = makeBext ("still here");
                w.ixml = c.xml;
                const auto m = readFromBytes (w.build());
                const auto label = c.xml.substring (0, 60);
                expect (m.hasBext && m.bextDescription == "still here", label);
                if (juce::String (c.problem).isEmpty())
                {
                    expect (m.ixmlProblem.isEmpty() && m.ixmlProject == "p", label + ": " + m.ixmlProblem);
                }
                else
                {
                    expect (m.ixmlProblem.contains (c.problem), label + ": " + m.ixmlProblem);
                    expect (! m.hasIxml && m.ixmlProject.isEmpty() && m.ixmlNote.isEmpty(), label);
                }
            }
        }

        beginTest ("iXML bytes that are not UTF-8 read as U+FFFD, without a framework assertion");
        {
            const auto assertionsBefore = getAssertionSink() != nullptr ? getAssertionSink()->getCapturedAssertions().size() : 0;
            WavBuilder w;
            const char raw[] = "<BWFXML><NOTE>caf\xe9 \xff\xc3 ok</NOTE><PROJECT>p\xed\xa0\x80</PROJECT></BWFXML>";
            w.extraChunks = { { "iXML", juce::MemoryBlock (raw, sizeof (raw) - 1) } };
            const auto m = readFromBytes (w.build());
            const auto fffd = juce::String::charToString ((juce::juce_wchar) 0xfffd);
            expectEquals (m.ixmlNote, "caf" + fffd + " " + fffd + fffd + " ok");
            expectEquals (m.ixmlProject, "p" + fffd + fffd + fffd, "a surrogate is no character");
            if (getAssertionSink() != nullptr)
                expectEquals ((int) getAssertionSink()->getCapturedAssertions().size(), (int) assertionsBefore);
        }

        beginTest ("A WAV whose iXML nests 100,000 levels indexes without its iXML, and the reason is logged");
        {
            ScanBench bench;
            WavBuilder w;
            w.bext = makeBext ("deep take");
            w.ixml = "<BWFXML>" + nestedMarkup (100000) + "</BWFXML>";
            expect (w.writeTo (bench.root.getChildFile ("deep.wav")));
            expect (bench.registerRoot ("deep"));

            library::ScopedLogCapture log;
            const auto done = bench.scan();
            expect (done.state == ScanState::Complete);
            expectEquals (scalar (bench.db, "SELECT availability FROM audio_files WHERE filename = 'deep.wav'"), juce::String ("ok"));
            expectEquals (scalar (bench.db, "SELECT bext_description || '|' || COALESCE(ixml_project, '') FROM bwf_metadata"),
                          juce::String ("deep take|"));
            expectEquals (log.linesContaining ({ "iXML not read", "nested", "deep.wav" }).size(), 1);
        }
    }

    //==============================================================================
    void awkwardPaths()
    {
        beginTest ("Quotes, a newline and bytes that are not UTF-8 in roots and names: index, search and remove");

        // Made with the raw bytes, as another program would name them.
        auto writeRaw = [] (const std::string& path, const juce::MemoryBlock& bytes)
        {
            std::ofstream out (path, std::ios::binary);
            out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getSize());
            return out.good();
        };

        ScanBench bench;
        const auto root = bench.folder.child ("r'o\"ot\nA");
        const auto rootBytes = root.getFullPathName().toStdString();
        expect (root.createDirectory().wasOk());
        const auto wav = WavBuilder().build();

        struct Case { std::string name; const char* word; bool addressable; };
        const Case cases[] = {
            { "it's alpha.wav", "alpha", true },
            { "say \"bravo\".wav", "bravo", true },
            { "line\ncharlie.wav", "charlie", true },
            { "'; DROP TABLE audio_files; --echo.wav", "echo", true },
            { "delta\xff\xfe.wav", "delta", false },
            { "sub\xc3/foxtrot.wav", "foxtrot", false },
        };
        ::mkdir ((rootBytes + "/sub\xc3").c_str(), 0755);
        for (auto& c : cases)
            expect (writeRaw (rootBytes + "/" + c.name, wav), c.name);

        juce::int64 rootId = -1;
        expect (bench.indexer.addRoot (root, "awkward", rootId).wasOk());
        bench.rootId = rootId;
        const auto done = bench.scan();
        expect (done.state == ScanState::Complete);

        LibraryQuery query (bench.db);
        for (auto& c : cases)
        {
            LibraryQuerySpec spec;
            spec.text = c.word;
            std::vector<LibraryFileRow> rows;
            expect (query.run (spec, rows).wasOk(), c.word);
            if (c.addressable)
            {
                const auto expected = root.getChildFile (juce::String::fromUTF8 (c.name.c_str()));
                expect (rows.size() == 1 && rows[0].fullPath == expected.getFullPathName(), juce::String (c.word) + " finds its file");
            }
            else
            {
                expect (rows.empty(), juce::String (c.word) + " gives no row under a garbled name");
            }
        }
        expectEquals (scalar (bench.db, "SELECT COUNT(*) FROM audio_files"), juce::String ("4"));
        expectEquals (scalar (bench.db, "SELECT COUNT(*) || '|' || MIN(error_category) || '|' || SUM(full_path LIKE '%delta' || char(65533, 65533) || '.wav') "
                                        "FROM scan_quarantine"), juce::String ("2|name_not_utf8|1"),
                      "files whose path is not UTF-8 are quarantined with a reason, under a readable path");
        expectEquals (scalar (bench.db, "SELECT root_path FROM library_roots"), root.getFullPathName());

        expect (bench.indexer.removeRoot (rootId).wasOk());
        expectEquals (scalar (bench.db, "SELECT (SELECT COUNT(*) FROM audio_files) || '|' || (SELECT COUNT(*) FROM scan_quarantine) "
                                        "|| '|' || (SELECT COUNT(*) FROM library_roots)"), juce::String ("0|0|0"));
        LibraryQuerySpec all;
        std::vector<LibraryFileRow> rows;
        expect (query.run (all, rows).wasOk() && rows.empty(), "nothing of the removed root is found");
    }

    void linkCycle()
    {
        beginTest ("Symbolic links that lead back up or into one folder twice end the scan, each file indexed once");
        ScanBench bench;
        const auto root = bench.root;
        expect (WavBuilder().writeTo (root.getChildFile ("b/x.wav")));
        expect (root.getChildFile ("a").createDirectory().wasOk());

        const auto at = [&root] (const char* relative) { return root.getChildFile (relative).getFullPathName().toStdString(); };
        // a/l1 is b; b/l2 and b/l3 lead through a/l1 back to b itself, so
        // every level of the lexical path doubles the ways down.
        expect (::symlink ("../b", at ("a/l1").c_str()) == 0);
        expect (::symlink ("../a/l1", at ("b/l2").c_str()) == 0);
        expect (::symlink ("../a/l1", at ("b/l3").c_str()) == 0);
        expect (::symlink (".", at ("self").c_str()) == 0);
        expect (bench.registerRoot ("links"));

        bench.watcher.reset();
        expect (bench.indexer.startScan (bench.rootId).wasOk());
        const bool ended = bench.watcher.finished.wait (60000);
        expect (ended, "the scan ends");
        if (! ended)
            bench.indexer.cancelScan();
        bench.watcher.finished.wait (30000);

        expect (bench.watcher.last().state == ScanState::Complete);
        expectEquals (scalar (bench.db, "SELECT COUNT(*) FROM audio_files"), juce::String ("1"));
    }

    //==============================================================================
    void ucsNames()
    {
        beginTest ("UCS file names split into CatID, category, subcategory and fields");
        struct Case { const char* name; const char* catId; const char* category; const char* sub; const char* fx; const char* creator; const char* source; };
        const Case cases[] = {
            { "WEAPGun_RifleSingleShot_Tam_KitA.wav", "WEAPGun", "WEAP", "Gun", "RifleSingleShot", "Tam", "KitA" },
            { "AMB_Forest_Dawn.wav", "AMB", "AMB", "", "Forest", "Dawn", "" },
            { "WEAPGun.wav", "WEAPGun", "WEAP", "Gun", "", "", "" },
            { "WEAPGun_Shot__.wav", "WEAPGun", "WEAP", "Gun", "Shot", "", "" },
            { "WEAPGun_Shot", "WEAPGun", "WEAP", "Gun", "Shot", "", "" },
            { "Abc_Thing.wav", "Abc", "Abc", "", "Thing", "", "" },
            { "My Field Recording.wav", "", "", "", "", "", "" },
            { "123_Bad_Lead.wav", "", "", "", "", "", "" },
            { "WEAP-Gun_Shot.wav", "", "", "", "", "", "" },
            { "", "", "", "", "", "", "" },
        };
        for (auto& c : cases)
        {
            const auto p = UcsFilenameParser::parse (c.name);
            expect (p.catId == c.catId && p.category == c.category && p.subcategory == c.sub && p.fxName == c.fx
                    && p.creatorId == c.creator && p.sourceId == c.source, c.name);
        }
    }

    //==============================================================================
    void firstScanAndRescans()
    {
        ScanBench bench;
        CloudProbeReset probeReset;
        const auto& root = bench.root;
        auto& db = bench.db;
        juce::MemoryBlock umid ("PRESENTUMID12345", 16);
        umid.setSize (64, true);

        WavBuilder plain;
        WavBuilder described;
        described.bext = makeBext ("ocean waves crashing", "Sorvel Tests", "REF-1", "2026-06-20", "21:15:00", 144000, umid, {});
        described.ixml = kFullIxml;

        expect (plain.writeTo (root.getChildFile ("a/one.wav")));
        expect (plain.writeTo (root.getChildFile ("a/b/two.wav")));
        expect (plain.writeTo (root.getChildFile ("a/three.wav")));
        expect (plain.writeTo (root.getChildFile ("WEAPGun_RifleSingleShot_Tam_KitA.wav")));
        expect (described.writeTo (root.getChildFile ("bwf/ocean.wav")));
        expect (plain.writeTo (root.getChildFile ("cloud.wav")));
        root.getChildFile ("notes.txt").replaceWithText ("not audio");
        root.getChildFile ("readme.md").replaceWithText ("# not audio");
        root.getChildFile ("broken.wav").replaceWithText ("these bytes are no audio at all");

        std::atomic<bool> evictOne { false };
        setCloudPlaceholderProbe ([&evictOne] (const juce::File& f)
        {
            return f.getFileName() == "cloud.wav" || (evictOne.load() && f.getFileName() == "one.wav");
        });

        expect (bench.registerRoot ("fixtures"));
        auto& watcher = bench.watcher;

        beginTest ("A first scan indexes valid files, marks the placeholder, quarantines the broken file and ignores non-audio");
        const auto first = bench.scan();
        {
            expect (first.state == ScanState::Complete && first.phase == ScanPhase::Finishing);
            expectEquals (first.cloudStubs, (juce::int64) 1);
            expect (watcher.count (ScanPhase::Preparing, ScanState::Running) == 1 && watcher.count (ScanPhase::Walking, ScanState::Running) >= 1);
            expectEquals (scalar (db, "SELECT COUNT(*) FROM audio_files"), juce::String ("6"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM audio_files WHERE availability = 'ok'"), juce::String ("5"));
            expectEquals (scalar (db, "SELECT duration_sec || '|' || sample_rate || '|' || metadata_reader_version FROM audio_files WHERE availability = 'cloud_stub'"),
                          juce::String ("0.0|0|0"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM audio_files WHERE filename IN ('notes.txt', 'readme.md', 'broken.wav')"), juce::String ("0"));
            expectEquals (scalar (db, "SELECT error_category || '|' || attempt_count || '|' || (length(error_message) > 0) FROM scan_quarantine"),
                          juce::String ("unknown_format|1|1"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM scan_quarantine"), juce::String ("1"));
            expectEquals (scalar (db, "SELECT status || '|' || files_quarantined FROM scan_progress"), juce::String ("complete|1"));
            expectFtsInStep (db);

            expectEquals (scalar (db, "SELECT format || '|' || sample_rate || '|' || channels || '|' || bit_depth || '|' || duration_sec "
                                      "FROM audio_files WHERE filename = 'one.wav'"), juce::String ("WAV|48000|1|16|0.01"));
            expectEquals (scalar (db, "SELECT ucs_cat_id || '|' || ucs_category || '|' || ucs_subcategory || '|' || ucs_fx_name FROM audio_files "
                                      "WHERE filename LIKE 'WEAPGun%'"), juce::String ("WEAPGun|WEAP|Gun|RifleSingleShot"));
            expectEquals (scalar (db, "SELECT relative_path FROM audio_files WHERE filename = 'two.wav'"), juce::String ("a/b/two.wav"));

            const auto oceanId = fileId (db, "bwf/ocean.wav");
            expectEquals (column (db, "SELECT bext_description || '|' || ixml_project || '|' || ixml_scene || '|' || bext_time_reference "
                                      "|| '|' || length(bext_umid) || '|' || ixml_circled FROM bwf_metadata WHERE file_id = ?", { oceanId }),
                          juce::String ("ocean waves crashing|Harbour Night|12A|144000|128|1"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM bwf_metadata"), juce::String ("1"), "plain WAVs get no metadata row");
            expect (ftsIds (db, "library_fts", "\"crashing\"") == juce::StringArray { oceanId });
            expect (ftsIds (db, "library_fts", "\"harbour\"") == juce::StringArray { oceanId });
            expect (ftsIds (db, "library_substring_fts", "\"bour Nig\"") == juce::StringArray { oceanId });

            expectEquals (scalar (db, "SELECT source_write_status || '|' || files_metadata_readable || '|' || files_seen "
                                      "FROM metadata_format_capabilities WHERE format_family = 'wav_bwf'"), juce::String ("read_only|6|6"));
            expectEquals (scalar (db, "SELECT writeability_state FROM library_roots"), juce::String ("writable"));
            expect (root.findChildFiles (juce::File::findFiles, false, "sorvel-probe-*").isEmpty(), "the probe file is gone");
        }

        // State the user and the workers attached to files, then change the files.
        const auto idOne = fileId (db, "a/one.wav"), idTwo = fileId (db, "a/b/two.wav"), idThree = fileId (db, "a/three.wav");
        const auto idOcean = fileId (db, "bwf/ocean.wav"), idWeap = fileId (db, "WEAPGun_RifleSingleShot_Tam_KitA.wav");
        const auto twoFile = root.getChildFile ("a/b/two.wav");
        const auto threeFile = root.getChildFile ("a/three.wav");
        expect (db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& t)
        {
            return t.execBatch ("INSERT INTO audio_analysis (file_id, analysis_version, analyzed_file_size, analyzed_mtime, lufs_integrated, "
                                "true_peak_dbfs, rms_dbfs, analysis_status) VALUES (?, 1, ?, ?, -20, -1, -23, 'complete')",
                                { { idTwo, juce::String (twoFile.getSize()), juce::String (twoFile.getLastModificationTime().toMilliseconds()) },
                                  { idThree, juce::String (threeFile.getSize()), juce::String (threeFile.getLastModificationTime().toMilliseconds()) } });
        }).wasOk());
        expect (db.exec ("INSERT INTO user_metadata (file_id, notes) VALUES (" + idTwo + ", 'keeperword');"
                         "INSERT INTO tags (id, name) VALUES (1, 'kept');"
                         "INSERT INTO file_tags VALUES (" + idTwo + ", 1);"
                         "INSERT INTO ml_tags (file_id, clap_keywords, analyzed_file_size, analyzed_mtime) VALUES (" + idTwo + ", 'thunderous', 1, 1);"
                         "UPDATE audio_files SET metadata_reader_version = 0 WHERE id = " + idThree).wasOk());

        WavBuilder longer;
        longer.frames = 4800;
        expect (longer.writeTo (twoFile));
        expect (plain.writeTo (root.getChildFile ("bwf/ocean.wav")));
        const auto weapFile = root.getChildFile ("WEAPGun_RifleSingleShot_Tam_KitA.wav");
        juce::MemoryBlock weapBytes;
        weapFile.loadFileAsData (weapBytes);
        const auto weapTime = weapFile.getLastModificationTime();
        expect (weapFile.deleteFile());
        evictOne = true;

        beginTest ("A rescan keeps ids and attached rows, refreshes changed files and marks vanished ones missing");
        {
            const auto second = bench.scan();
            expect (second.state == ScanState::Complete);
            expectEquals (second.filesSkipped, (juce::int64) 0, "cloud.wav is re-checked; every other file changed or was re-read");

            expectEquals (fileId (db, "a/b/two.wav"), idTwo);
            expectEquals (column (db, "SELECT duration_sec FROM audio_files WHERE id = ?", { idTwo }), juce::String ("0.1"));
            expectEquals (column (db, "SELECT notes FROM user_metadata WHERE file_id = ?", { idTwo }), juce::String ("keeperword"));
            expectEquals (column (db, "SELECT COUNT(*) FROM file_tags WHERE file_id = ?", { idTwo }), juce::String ("1"));
            for (auto* table : { "library_fts", "library_substring_fts" })
            {
                expect (ftsIds (db, table, "native_tags : \"thunderous\"") == juce::StringArray { idTwo }, table);
                expect (ftsIds (db, table, "user_notes : \"keeperword\"") == juce::StringArray { idTwo }, table);
            }

            expectEquals (column (db, "SELECT analysis_status || '|' || quote(lufs_integrated) || '|' || quote(true_peak_dbfs) || '|' || quote(rms_dbfs) "
                                      "FROM audio_analysis WHERE file_id = ?", { idTwo }), juce::String ("pending|NULL|NULL|NULL"));
            expectEquals (column (db, "SELECT analysis_status || '|' || lufs_integrated FROM audio_analysis WHERE file_id = ?", { idThree }),
                          juce::String ("complete|-20.0"), "an unchanged file keeps its analysis");
            expectEquals (column (db, "SELECT metadata_reader_version FROM audio_files WHERE id = ?", { idThree }), juce::String ("1"));
            expectEquals (fileId (db, "a/three.wav"), idThree);

            expectEquals (fileId (db, "bwf/ocean.wav"), idOcean);
            expectEquals (column (db, "SELECT COUNT(*) FROM bwf_metadata WHERE file_id = ?", { idOcean }), juce::String ("0"));
            expect (ftsIds (db, "library_fts", "\"harbour\"").isEmpty(), "lost iXML text is no longer searchable");

            expectEquals (column (db, "SELECT availability FROM audio_files WHERE id = ?", { idWeap }), juce::String ("missing"));
            expect (ftsIds (db, "library_fts", "\"RifleSingleShot\"") == juce::StringArray { idWeap }, "a missing file keeps its full-text rows");

            expectEquals (column (db, "SELECT availability FROM audio_files WHERE id = ?", { idOne }), juce::String ("cloud_stub"));
            expectEquals (fileId (db, "a/one.wav"), idOne);
            expectFtsInStep (db);
        }

        beginTest ("A file restored byte for byte comes back under its old id");
        {
            expect (weapFile.replaceWithData (weapBytes.getData(), weapBytes.getSize()));
            expect (weapFile.setLastModificationTime (weapTime));
            const auto third = bench.scan();
            expect (third.state == ScanState::Complete);
            expectEquals (fileId (db, "WEAPGun_RifleSingleShot_Tam_KitA.wav"), idWeap);
            expectEquals (column (db, "SELECT availability FROM audio_files WHERE id = ?", { idWeap }), juce::String ("ok"));
            expectEquals (scalar (db, "SELECT COUNT(*) - COUNT(DISTINCT relative_path) FROM audio_files"), juce::String ("0"));
            expectEquals (scalar (db, "SELECT attempt_count FROM scan_quarantine"), juce::String ("1"),
                          "a scan that is not resumable leaves an old quarantine row alone");
        }
    }

    void expectFtsInStep (LibraryDatabase& db)
    {
        const auto files = scalar (db, "SELECT COUNT(*) FROM audio_files");
        expectEquals (scalar (db, "SELECT COUNT(*) FROM library_fts"), files);
        expectEquals (scalar (db, "SELECT COUNT(*) FROM library_substring_fts"), files);
        expectEquals (scalar (db, "SELECT COUNT(*) FROM library_fts WHERE rowid NOT IN (SELECT id FROM audio_files)"), juce::String ("0"));
        expectEquals (scalar (db, "SELECT COUNT(*) FROM library_fts WHERE file_id != rowid"), juce::String ("0"));
    }

    //==============================================================================
    void quarantineAcrossResumableScans()
    {
        beginTest ("Resumable scans re-attempt a quarantined file, count it once, and clear it once it reads");
        ScanBench bench;
        auto& db = bench.db;
        expect (WavBuilder().writeTo (bench.root.getChildFile ("good.wav")));
        const auto broken = bench.root.getChildFile ("broken.wav");
        broken.replaceWithText ("no audio");
        expect (bench.registerRoot ("r"));

        // The library's clock reads a value the test sets between scans.
        std::atomic<juce::int64> now { 1000 };
        setLibraryClock ([&now] { return now.load(); });
        struct ClockReset { ~ClockReset() { setLibraryClock ({}); } } clockReset;

        expect (bench.scan (true).state == ScanState::Complete);
        now = 2000;
        const auto again = bench.scan (true);
        expectEquals (again.filesQuarantined, (juce::int64) 1);
        expectEquals (scalar (db, "SELECT COUNT(*) || '|' || MAX(attempt_count) FROM scan_quarantine"), juce::String ("1|2"));
        expectEquals (scalar (db, "SELECT first_seen_at || '|' || last_attempted FROM scan_quarantine"), juce::String ("1000|2000"),
                      "the second attempt is stamped with the second scan's time");
        expectEquals (scalar (db, "SELECT files_quarantined FROM scan_progress"), juce::String ("1"));

        expect (WavBuilder().writeTo (broken));
        const auto repaired = bench.scan (true);
        expectEquals (repaired.filesQuarantined, (juce::int64) 0);
        expectEquals (scalar (db, "SELECT COUNT(*) FROM scan_quarantine"), juce::String ("0"));
        expectEquals (scalar (db, "SELECT availability FROM audio_files WHERE filename = 'broken.wav'"), juce::String ("ok"));
    }

    //==============================================================================
    void startRefusalsAndUnreachableRoot()
    {
        ScopedTestFolder folder ("LibraryIndexer");
        const auto root = folder.child ("root");
        expect (WavBuilder().writeTo (root.getChildFile ("x.wav")));

        beginTest ("Scans refuse to start on a closed database, while another runs, and on a folder that is not there");
        {
            LibraryDatabase closed (folder.child ("closed.db"));
            juce::ThreadPool pool (1);
            LibraryIndexer idle (closed, pool, nullptr);
            expectEquals (idle.startScan (1).getErrorMessage(), juce::String ("LibraryIndexer: database is not open (the app shell must open() it first)"));
            expect (! idle.isScanRunning());

            LibraryDatabase db (folder.child ("library.db"));
            expect (db.open().wasOk());
            juce::WaitableEvent release;
            ScanWatcher watcher;
            watcher.onReport = [&] (const ScanProgress& p) { if (p.phase == ScanPhase::Preparing) release.wait (30000); };
            LibraryIndexer indexer (db, pool, watcher.callback());

            juce::int64 id = -1;
            const auto notThere = folder.child ("missing-folder");
            expectEquals (indexer.addRoot (notThere, "m", id).getErrorMessage(),
                          "root path is not an existing directory: " + notThere.getFullPathName());
            expectEquals (scalar (db, "SELECT COUNT(*) FROM library_roots"), juce::String ("0"));

            expect (indexer.addRoot (root, "r", id).wasOk());
            expect (indexer.startScan (id).wasOk());
            expect (indexer.isScanRunning());
            expectEquals (indexer.startResumableScan (id).getErrorMessage(), juce::String ("LibraryIndexer: a scan is already running"));
            release.signal();
            watcher.finished.wait (60000);
            expect (watcher.last().state == ScanState::Complete);
        }

        beginTest ("A root whose folder is gone ends the scan Failed with root_unreachable");
        {
            LibraryDatabase db (folder.child ("library.db"));
            expect (db.open().wasOk());
            juce::ThreadPool pool (1);
            ScanWatcher watcher;
            LibraryIndexer indexer (db, pool, watcher.callback());
            const auto id = scalar (db, "SELECT id FROM library_roots").getLargeIntValue();
            expect (root.deleteRecursively());
            const auto r = scanToEnd (indexer, watcher, id);
            expect (r.state == ScanState::Failed && r.phase == ScanPhase::Finishing);
            expectEquals (scalar (db, "SELECT status || '|' || last_error FROM scan_progress"), juce::String ("failed|root_unreachable"));
        }
    }

    //==============================================================================
    void cancelAndResume()
    {
        ScopedTestFolder folder ("LibraryIndexer");
        const auto root = folder.child ("root");
        for (int i = 0; i < 150; ++i)
            expect (WavBuilder().writeTo (root.getChildFile ("d" + juce::String (i % 3)).getChildFile ("f" + juce::String (i).paddedLeft ('0', 3) + ".wav")));
        root.getChildFile ("broken.wav").replaceWithText ("no audio");

        LibraryDatabase db (folder.child ("library.db"));
        expect (db.open().wasOk());
        juce::ThreadPool pool (1);

        beginTest ("A scan cancelled early and one from a fresh indexer end with every file once and one quarantine row");
        juce::int64 rootId = -1;
        {
            ScanWatcher watcher;
            LibraryIndexer* self = nullptr;
            watcher.onReport = [&] (const ScanProgress& p) { if (p.phase == ScanPhase::Walking) self->cancelScan(); };
            LibraryIndexer indexer (db, pool, watcher.callback());
            self = &indexer;
            expect (indexer.addRoot (root, "r", rootId).wasOk());
            const auto paused = scanToEnd (indexer, watcher, rootId);
            expect (paused.state == ScanState::Paused);
            expectEquals (scalar (db, "SELECT status || '|' || last_error FROM scan_progress"), juce::String ("paused|cancelled"));
            expect (scalar (db, "SELECT COUNT(*) FROM audio_files").getIntValue() < 151);
        }
        {
            ScanWatcher watcher;
            LibraryIndexer fresh (db, pool, watcher.callback());
            expect (scanToEnd (fresh, watcher, rootId).state == ScanState::Complete);
            expectEquals (scalar (db, "SELECT COUNT(*) || '|' || COUNT(DISTINCT relative_path) FROM audio_files"), juce::String ("150|150"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM scan_quarantine"), juce::String ("1"));
            expectEquals (scalar (db, "SELECT COUNT(*) FROM library_fts"), juce::String ("150"));
        }

        beginTest ("A rescan cancelled at its first report marks nothing missing; the next complete scan does");
        {
            const auto gone = root.getChildFile ("d0/f000.wav");
            expect (gone.deleteFile());
            ScanWatcher watcher;
            LibraryIndexer* self = nullptr;
            watcher.onReport = [&] (const ScanProgress& p) { if (p.phase == ScanPhase::Walking) self->cancelScan(); };
            LibraryIndexer indexer (db, pool, watcher.callback());
            self = &indexer;
            expect (scanToEnd (indexer, watcher, rootId).state == ScanState::Paused);
            expectEquals (scalar (db, "SELECT availability FROM audio_files WHERE relative_path = 'd0/f000.wav'"), juce::String ("ok"));

            watcher.onReport = nullptr;
            const auto done = scanToEnd (indexer, watcher, rootId);
            expect (done.state == ScanState::Complete);
            expectEquals (done.filesSkipped, (juce::int64) 149);
            expectEquals (scalar (db, "SELECT availability FROM audio_files WHERE relative_path = 'd0/f000.wav'"), juce::String ("missing"));
        }
    }

    //==============================================================================
    void destroyMidScan()
    {
        beginTest ("Destroying the indexer mid-scan returns, leaves the database usable, and the next scan has no duplicates");
        ScopedTestFolder folder ("LibraryIndexer");
        const auto root = folder.child ("root");
        for (int i = 0; i < 400; ++i)
            expect (WavBuilder().writeTo (root.getChildFile ("f" + juce::String (i) + ".wav")));

        LibraryDatabase db (folder.child ("library.db"));
        expect (db.open().wasOk());
        juce::ThreadPool pool (1);
        juce::int64 rootId = -1;
        {
            juce::WaitableEvent walking;
            ScanWatcher watcher;
            watcher.onReport = [&] (const ScanProgress& p) { if (p.phase == ScanPhase::Walking) walking.signal(); };
            LibraryIndexer indexer (db, pool, watcher.callback());
            expect (indexer.addRoot (root, "r", rootId).wasOk());
            expect (indexer.startScan (rootId).wasOk());
            walking.wait (30000);
        }
        expect (db.isOpen());
        expect (db.queryScalarText ("SELECT COUNT(*) FROM audio_files").has_value());
        expect (scalar (db, "SELECT status FROM scan_progress") != "running", "the job left a final state behind");

        ScanWatcher watcher;
        LibraryIndexer next (db, pool, watcher.callback());
        expect (scanToEnd (next, watcher, rootId).state == ScanState::Complete);
        expectEquals (scalar (db, "SELECT COUNT(*) || '|' || COUNT(DISTINCT relative_path) FROM audio_files"), juce::String ("400|400"));
        expectEquals (scalar (db, "SELECT COUNT(*) FROM library_substring_fts"), juce::String ("400"));
    }

    //==============================================================================
    void largeTreeAndSearch()
    {
        beginTest ("Thousands of generated WAVs index across batches, and a bext word finds exactly the files that hold it");
        ScanBench bench;
        const auto& root = bench.root;
        auto& db = bench.db;
        std::set<juce::String> foghorns;
        for (int i = 0; i < 2100; ++i)
        {
            WavBuilder w;
            w.frames = 16;
            const bool foghorn = i % 7 == 0;
            w.bext = makeBext (foghorn ? "distant foghorn over water" : "seagull calls over water");
            const auto name = "batch" + juce::String (i / 500) + "/take" + juce::String (i) + ".wav";
            expect (w.writeTo (root.getChildFile (name)));
            if (foghorn)
                foghorns.insert (root.getChildFile (name).getFullPathName());
        }

        expect (bench.registerRoot ("bulk"));

        const auto done = bench.scan();
        expect (done.state == ScanState::Complete);
        expectEquals (done.filesIndexed, (juce::int64) 2100);
        expect (bench.watcher.count (ScanPhase::Walking, ScanState::Running) >= 3, "a report after each of the two batches");
        expectEquals (scalar (db, "SELECT COUNT(*) FROM library_fts"), juce::String ("2100"));

        LibraryQuery query (db);
        LibraryQuerySpec spec;
        spec.text = "foghorn";
        spec.limit = 1000;
        std::vector<LibraryFileRow> rows;
        juce::int64 total = 0;
        expect (query.run (spec, rows).wasOk());
        expect (query.count (spec, total).wasOk());
        std::set<juce::String> found;
        for (auto& r : rows)
            found.insert (r.fullPath);
        expectEquals (total, (juce::int64) foghorns.size());
        expect (found == foghorns, "exactly the files whose description holds the word");
    }

    //==============================================================================
    void realWorldFiles()
    {
        const juce::String section ("Audio files found on this machine index without error");
        const auto source = juce::SystemStats::getEnvironmentVariable ("SORVEL_LIBRARY_REAL_AUDIO_DIR", {});
        if (source.isEmpty() || ! juce::File::isAbsolutePath (source) || ! juce::File (source).isDirectory())
        {
            markSkipped (section, "SORVEL_LIBRARY_REAL_AUDIO_DIR does not name a folder of real audio files");
            return;
        }

        beginTest (section);

        ScanBench bench;
        const auto& root = bench.root;
        auto& db = bench.db;
        root.createDirectory();
        int copied = 0;
        const auto readable = buildReadableAudioExtensionList();
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (source), true, "*.wav;*.aif;*.aiff;*.flac", juce::File::findFiles))
            if (copied < 300 && readable.contains (entry.getFile().getFileExtension().toLowerCase())
                && entry.getFile().copyFileTo (root.getChildFile (juce::String (copied) + "_" + entry.getFile().getFileName())))
                ++copied;
        expect (copied > 0, "found real audio files to copy");

        expect (bench.registerRoot ("real"));
        const auto done = bench.scan();
        expect (done.state == ScanState::Complete);
        expectEquals (scalar (db, "SELECT (SELECT COUNT(*) FROM audio_files) + (SELECT COUNT(*) FROM scan_quarantine)"), juce::String (copied));
        expectEquals (scalar (db, "SELECT COUNT(*) FROM scan_quarantine WHERE error_message IS NULL OR error_message = ''"), juce::String ("0"));
        logMessage ("real files: " + juce::String (copied) + " copied, " + scalar (db, "SELECT COUNT(*) FROM audio_files") + " indexed, "
                    + scalar (db, "SELECT COUNT(*) FROM scan_quarantine") + " quarantined");
    }
};

static LibraryIndexerTests libraryIndexerTests;

} // namespace sorvel::tests
