#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"
#include <sorvel_core/utils/AudioFileDiscovery.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace sorvel::tests
{

/** Which files a batch takes in from a path: readable audio versus batch
    candidates, AppleDouble sidecars, processed outputs, recursion, one
    deterministic case-sensitive order and the bounds of a walk. */
class AudioFileDiscoveryTests : public SorvelUnitTest
{
public:
    AudioFileDiscoveryTests() : SorvelUnitTest ("AudioFileDiscovery", "Utils") {}

    static juce::File fixtureFolder()
    {
        auto local = juce::File::getCurrentWorkingDirectory().getChildFile ("Tests/fixtures/audio");
        if (local.isDirectory())
            return local;
        return juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory()
                   .getChildFile ("fixtures/audio");
    }

    static juce::File makeTempFolder()
    {
        auto folder = TestPaths::getSandboxRoot().getChildFile ("AudioFileDiscoveryTest_"
                                                                 + juce::String (juce::Random::getSystemRandom().nextInt()));
        folder.createDirectory();
        return folder;
    }

    bool makeEmptyFile (const juce::File& file)
    {
        juce::FileOutputStream out (file, 32768);
        return out.openedOk();
    }

    /** The fixture WAV, or the empty file after logging why the test passes without it. */
    juce::File fixtureFileOrSkip (const char* missingFileLine = "Skipping: test_audio.wav not found")
    {
        const auto folder = fixtureFolder();
        if (! folder.isDirectory())
        {
            logMessage ("Skipping: fixture directory not found");
            return {};
        }
        const auto file = folder.getChildFile ("test_audio.wav");
        if (! file.existsAsFile())
        {
            logMessage (missingFileLine);
            return {};
        }
        return file;
    }

    static juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (auto& f : files)
            names.add (f.getFileName());
        return names;
    }

    void runTest() override
    {
        beginTest ("discoverAudioFiles returns empty for non-existent path");
        expect (discoverAudioFiles (juce::File ("/this/path/does/not/exist/anywhere/at/all")).isEmpty());

        beginTest ("isSupportedExtension returns true for audio formats");
        for (auto* ext : { ".wav", ".aiff", "wav", "WAV" })
            expect (isSupportedExtension (ext), ext);

        beginTest ("supported-extension list exactly follows registered reader predicates");
        {
            const auto supported = getSupportedAudioExtensions();
            auto& manager = getSharedAudioFormatManager();
            juce::StringArray candidates;
            for (int i = 0; i < manager.getNumKnownFormats(); ++i)
            {
                auto* format = manager.getKnownFormat (i);
                expect (format != nullptr, "Registered format entries must be non-null");
                if (format == nullptr)
                    continue;
                for (auto ext : format->getFileExtensions())
                {
                    ext = (ext.startsWithChar ('.') ? ext : "." + ext).toLowerCase();
                    candidates.addIfNotAlreadyThere (ext, true);
                }
            }
            for (auto& ext : candidates)
            {
                const auto probe = juce::File::getCurrentWorkingDirectory().getChildFile ("sorvel-reader-probe" + ext);
                bool readable = false;
                for (int i = 0; i < manager.getNumKnownFormats(); ++i)
                    if (auto* format = manager.getKnownFormat (i); format != nullptr && format->canHandleFile (probe))
                        readable = true;
                const bool expected = readable && ext != ".mp4" && ext != ".mov";
                expect (supported.contains (ext) == expected, ext + " must reflect whether any registered format can read it");
            }
            expect (candidates.size() >= 2, "The runtime registry check must inspect at least the mandatory WAV and AIFF readers");
        }

        beginTest ("isSupportedExtension returns false for non-audio formats");
        for (auto* ext : { ".txt", ".pdf", ".json", ".exe", ".mp4", ".mov", "", "." })
            expect (! isSupportedExtension (ext), ext);

        beginTest ("isAudioFile returns true for real audio files");
        if (auto fixture = fixtureFileOrSkip ("Skipping: test_audio.wav not found in fixtures"); fixture != juce::File())
            expect (isAudioFile (fixture));

        beginTest ("isAudioFile returns false for non-existent files");
        expect (! isAudioFile (juce::File ("/tmp/definitely_does_not_exist_12345.wav")));

        beginTest ("isAudioFile rejects empty files even with audio extension");
        {
            auto folder = makeTempFolder();
            const auto empty = folder.getChildFile ("empty.wav");
            expect (makeEmptyFile (empty), "empty wav fixture stream should open");
            expect (empty.existsAsFile(), "empty wav fixture should exist");
            expectEquals ((int) empty.getSize(), 0, "empty wav fixture should be zero bytes");
            expect (! isAudioFile (empty), "zero-byte files are not valid audio inputs");
            expect (discoverAudioFiles (folder, false).isEmpty(), "discovery should not return zero-byte audio-extension files");
            expectEquals (discoverAudioFileCandidates (folder, false).size(), 1,
                          "candidate discovery should include zero-byte audio-extension files for batch failure reporting");
            expect (isAudioFileCandidate (empty), "zero-byte wav is a batch processing candidate even though it is not readable audio");
            folder.deleteRecursively();
        }

        beginTest ("discoverAudioFiles finds audio file in fixture directory");
        if (fixtureFolder().isDirectory())
            expect (discoverAudioFiles (fixtureFolder(), false).size() >= 1, "Expected at least 1 audio file in fixture dir");
        else
            logMessage ("Skipping: fixture directory not found");

        for (const bool recursive : { true, false })
        {
            beginTest (recursive ? "discoverAudioFiles scans directory recursively by default"
                                 : "discoverAudioFiles respects non-recursive flag");
            auto folder = makeTempFolder();
            if (auto fixture = fixtureFileOrSkip(); fixture != juce::File())
            {
                folder.getChildFile ("subdir").createDirectory();
                fixture.copyFileTo (folder.getChildFile ("root.wav"));
                fixture.copyFileTo (folder.getChildFile ("subdir/nested.wav"));
                if (recursive)
                    expectEquals (discoverAudioFiles (folder).size(), 2, "Expected 2 files with recursive scan");
                else
                    expectEquals (discoverAudioFiles (folder, false).size(), 1, "Expected 1 file with non-recursive scan");
            }
            folder.deleteRecursively();
        }

        beginTest ("isImportableFile filters Sorvel processed files");
        if (auto fixture = fixtureFileOrSkip(); fixture != juce::File())
        {
            auto folder = makeTempFolder();
            const std::pair<const char*, bool> rows[] = { { "regular.wav", true }, { "regular_processed.wav", false },
                                                          { "a_processed_2.wav", false }, { "SorvelProcessedAudio/x.wav", false } };
            for (auto& [name, importable] : rows)
            {
                const auto copy = folder.getChildFile (name);
                copy.getParentDirectory().createDirectory();
                fixture.copyFileTo (copy);
                expect (isImportableFile (copy) == importable, name);
            }
            folder.deleteRecursively();
        }

        beginTest ("discoverAudioFiles returns sorted files");
        {
            auto folder = makeTempFolder();
            if (auto fixture = fixtureFileOrSkip(); fixture != juce::File())
            {
                for (auto* name : { "charlie.wav", "alpha.wav", "bravo.wav" })
                    fixture.copyFileTo (folder.getChildFile (name));
                expectEquals (namesOf (discoverAudioFiles (folder)).joinIntoString (","),
                              juce::String ("alpha.wav,bravo.wav,charlie.wav"));
            }
            folder.deleteRecursively();
        }

        beginTest ("discoverAudioFileCandidates terminates and dedups on a symlink cycle");
        {
            auto folder = makeTempFolder();
            folder.getChildFile ("a/b").createDirectory();
            expect (makeEmptyFile (folder.getChildFile ("a/b/one.wav")));
            expect (folder.getChildFile ("a").createSymbolicLink (folder.getChildFile ("a/b/loop"), true), "link made");
            expect (folder.getChildFile ("a").createSymbolicLink (folder.getChildFile ("alias"), true), "link made");
            for (int run = 0; run < 2; ++run)
            {
                const auto found = discoverAudioFileCandidates (folder);
                expectEquals (found.size(), 1, "a linked cycle ends and each file is listed once");
                // "a" sorts before "alias": the walk meets the real folder first, every run.
                if (found.size() == 1)
                    expectEquals (found[0].getFullPathName(), folder.getChildFile ("a/b/one.wav").getFullPathName());
            }
            folder.deleteRecursively();
        }

        beginTest ("isAudioFile/isAudioFileCandidate reject AppleDouble sidecar files");
        {
            auto folder = makeTempFolder();
            const auto real = folder.getChildFile ("real.wav");
            const auto sidecar = folder.getChildFile ("._real.wav");
            expect (makeEmptyFile (real), "test setup: failed to create real.wav");
            expect (makeEmptyFile (sidecar), "test setup: failed to create ._real.wav");
            expect (sidecar.existsAsFile(), "test setup: ._real.wav should exist on disk");
            expect (! isAudioFileCandidate (sidecar), "AppleDouble sidecar should not be a candidate");
            expect (! isAudioFile (sidecar), "AppleDouble sidecar should not be a supported audio file");
            expect (isAudioFileCandidate (real), "sanity: the real wav should still be a candidate");
            const auto found = discoverAudioFileCandidates (folder, false);
            expectEquals (found.size(), 1, "expected only the real wav; the AppleDouble sidecar should be filtered out");
            if (found.size() == 1)
                expectEquals (found[0].getFileName(), juce::String ("real.wav"));
            folder.deleteRecursively();
        }

        beginTest ("discoverAudioFileCandidates returns a deterministic case-sensitive sorted order");
        {
            auto folder = makeTempFolder();
            for (auto* name : { "Zebra.wav", "apple.wav", "Mango.wav", "banana.wav" })
                expect (makeEmptyFile (folder.getChildFile (name)), juce::String ("test setup: failed to create ") + name);
            const auto first = namesOf (discoverAudioFileCandidates (folder, false));
            expectEquals (first.joinIntoString (","), juce::String ("Mango.wav,Zebra.wav,apple.wav,banana.wav"));
            expectEquals (namesOf (discoverAudioFileCandidates (folder, false)).joinIntoString (","), first.joinIntoString (","),
                          "discovery order should be stable across repeated runs");
            folder.deleteRecursively();
        }

        beginTest ("A walk past its depth or entry bound stops with a clear error and keeps what it found");
        {
            auto folder = makeTempFolder();
            auto deep = folder;
            for (int level = 0; level < 6; ++level)
            {
                expect (makeEmptyFile (deep.getChildFile ("a_level" + juce::String (level) + ".wav")));
                deep = deep.getChildFile ("d");
                deep.createDirectory();
            }
            juce::String error;
            const auto bounded = discoverAudioFileCandidates (folder, true, &error, { 3, 1000 });
            expect (error.startsWith ("Folder nesting deeper than 3 levels"), error);
            expectEquals (bounded.size(), 4, "levels 0 to 3 were walked before the bound");

            const auto crowded = discoverAudioFileCandidates (folder, true, &error, { 128, 5 });
            expectEquals (error, juce::String ("More than 5 entries under the input folder"));
            expectEquals (crowded.size(), 2, "the two levels looked at before the bound");

            const auto whole = discoverAudioFileCandidates (folder, true, &error);
            expect (error.isEmpty(), error);
            expectEquals (whole.size(), 6);
            folder.deleteRecursively();
        }
    }
};

static AudioFileDiscoveryTests audioFileDiscoveryTests;

} // namespace sorvel::tests
