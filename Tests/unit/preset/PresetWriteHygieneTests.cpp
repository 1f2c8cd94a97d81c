#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SorvelfxAtomicWriter.h>

namespace sorvel::tests
{

/** Line ends and write safety of every preset write: LF only, read-only and anchor refusals, atomic replacement. */
class PresetWriteHygieneTests : public SorvelUnitTest
{
public:
    PresetWriteHygieneTests() : SorvelUnitTest ("Preset Write Hygiene (LF + read-only)", "preset") {}

    void runTest() override
    {
        const auto folder = TestPaths::createUniqueSandboxDirectory ("preset_write_hygiene");
        const auto target = folder.getChildFile ("Hygiene.sorvelfx");

        beginTest ("Line ends are stored as LF only; an LF-only payload is stored byte for byte");
        {
            struct Case { const char* payload; const char* stored; };
            const Case cases[] = {
                { "{\r\n  \"a\": 1\r\n}\r\n", "{\n  \"a\": 1\n}\n" },
                { "{\r  \"a\": 1\r}", "{\n  \"a\": 1\n}" },
                { "{\r\r\n\"a\":1}", "{\n\n\"a\":1}" },
                { "{\n  \"a\": 1\n}\n", "{\n  \"a\": 1\n}\n" },
            };
            for (const auto& c : cases)
            {
                expect (writeSorvelfxAtomic (target, c.payload, {}).wasOk());
                expectEquals (target.loadFileAsString(), juce::String (c.stored));
                expect (presetfixtures::hasNoCarriageReturn (target));
            }
        }

        beginTest ("An empty payload is refused and the destination stays as it was");
        {
            target.replaceWithText ("old");
            for (const auto* payload : { "" })
            {
                const auto r = writeSorvelfxAtomic (target, payload, {});
                expectEquals (r.getErrorMessage(), "Refusing to write empty preset payload: " + target.getFullPathName());
                expectEquals (target.loadFileAsString(), juce::String ("old"));
            }
        }

        beginTest ("A read-only preset is refused with the version-control hint and left untouched");
        {
            target.replaceWithText ("checked in");
            expect (target.setReadOnly (true));
            const auto r = writeSorvelfxAtomic (target, "{\"new\": true}", {});
            expect (r.failed());
            expect (r.getErrorMessage().startsWith ("Cannot save \"Hygiene.sorvelfx\": the file is read-only."), r.getErrorMessage());
            expect (r.getErrorMessage().contains ("p4 edit"));
            expect (r.getErrorMessage().endsWith ("Path: " + target.getFullPathName()));
            expectEquals (target.loadFileAsString(), juce::String ("checked in"));
            expect (target.setReadOnly (false));
        }

        beginTest ("The anchor folder: the same folder writes, another folder is refused, empty means none");
        {
            const auto canonicalFolder = canonicalisePath (folder);
            const auto other = folder.getChildFile ("Elsewhere");
            other.createDirectory();

            expect (writeSorvelfxAtomic (target, "{\"anchored\": 1}", canonicalFolder).wasOk());
            expect (writeSorvelfxAtomic (target, "{\"anchored\": 2}", folder.getFullPathName()).wasOk());

            const auto refused = writeSorvelfxAtomic (target, "{\"anchored\": 3}", canonicalisePath (other));
            expectEquals (refused.getErrorMessage(),
                          "Refusing preset write: destination parent no longer matches the verified anchor directory. Path: " + target.getFullPathName());
            expectEquals (target.loadFileAsString(), juce::String ("{\"anchored\": 2}"));

            // Linux folders differ by letter case.
            const auto caseChanged = canonicalFolder.replace ("preset_write_hygiene", "PRESET_WRITE_HYGIENE");
            expect (writeSorvelfxAtomic (target, "{\"anchored\": 4}", caseChanged).failed());

            expect (writeSorvelfxAtomic (target, "{\"anchored\": 5}", juce::String()).wasOk());
            expectEquals (target.loadFileAsString(), juce::String ("{\"anchored\": 5}"));
        }

        beginTest ("A missing parent folder is created; no temporary file stays beside the preset");
        {
            const auto nested = folder.getChildFile ("New/Deeper/Nested.sorvelfx");
            expect (writeSorvelfxAtomic (nested, "{}\r\n", {}).wasOk());
            expectEquals (nested.loadFileAsString(), juce::String ("{}\n"));
            expectEquals (nested.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
            expectEquals (nested.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 1,
                          "hidden temporaries included");
        }

        beginTest ("The normalising copy: CR LF source becomes LF; a missing source is named");
        {
            const auto source = folder.getChildFile ("Source.sorvelfx");
            source.replaceWithText ("{\n  \"name\": \"crlf\"\n}\n", false, false, "\r\n");
            const auto copy = folder.getChildFile ("Copy.sorvelfx");
            expect (copySorvelfxNormalized (source, copy, {}).wasOk());
            expectEquals (copy.loadFileAsString(), juce::String ("{\n  \"name\": \"crlf\"\n}\n"));

            const auto missing = folder.getChildFile ("Missing.sorvelfx");
            expectEquals (copySorvelfxNormalized (missing, copy, {}).getErrorMessage(),
                          "Source preset file not found: " + missing.getFullPathName());
        }

        beginTest ("A preset saved from a graph holds no CR byte");
        {
            auto graph = presetfixtures::makeTwoNodeGraph();
            auto info = presetfixtures::makeInfo ("Saved");
            info.description = "line one\r\nline two";
            const auto saved = folder.getChildFile ("Saved.sorvelfx");
            expect (PresetSerializer::saveCompletePreset (saved, graph.get(), info, nullptr, true).wasOk());
            expect (presetfixtures::hasNoCarriageReturn (saved));
        }

        folder.deleteRecursively();
    }
};

static PresetWriteHygieneTests presetWriteHygieneTests;

} // namespace sorvel::tests
