#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/Models/Presets/MacroOverrides.h>
#include <sorvel_core/Models/Presets/PresetBackups.h>
#include <sorvel_core/utils/AppDataFolders.h>

namespace sorvel::tests
{

/** Size and parse limits, macro mapping and cleaning, badges, backups and failed or cancelled saves. */
class PresetSerializationEdgeCasesTests : public SorvelUnitTest
{
public:
    PresetSerializationEdgeCasesTests() : SorvelUnitTest ("Preset Serialization Edge Cases", "Serialization") {}

    void runTest() override
    {
        const auto folder = TestPaths::createUniqueSandboxDirectory ("preset_edge_cases");

        beginTest ("Hostile files: oversized, not an object, not JSON, nested too deeply");
        {
            const auto writeSpaces = [this] (const juce::File& f, size_t count)
            {
                juce::FileOutputStream out (f);
                expect (out.openedOk());
                out.writeRepeatedByte (' ', count);
            };
            const auto oversized = folder.getChildFile ("Big.sorvelfx");
            writeSpaces (oversized, 52428801);
            const auto atLimit = folder.getChildFile ("AtLimit.sorvelfx");
            writeSpaces (atLimit, 52428800);
            expectEquals ((juce::int64) oversized.getSize(), (juce::int64) 52428801);
            expectEquals ((juce::int64) atLimit.getSize(), (juce::int64) 52428800);

            const auto array = folder.getChildFile ("Array.sorvelfx");
            array.replaceWithText ("[]");
            const auto text = folder.getChildFile ("Text.sorvelfx");
            text.replaceWithText ("this is not json");
            const auto deep = folder.getChildFile ("Deep.sorvelfx");
            deep.replaceWithText (juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000));

            struct Case { juce::File file; juce::String error; };
            const Case cases[] = {
                { oversized, "Preset file exceeds maximum allowed size (50 MB)" },
                { array, "Failed to parse JSON preset file" },
                { text, "Failed to parse JSON preset file" },
                { deep, "Failed to parse JSON preset file" },
                { folder.getChildFile ("Missing.sorvelfx"), "Preset file does not exist: " + folder.getChildFile ("Missing.sorvelfx").getFullPathName() },
            };

            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto before = json::toString (graph->saveGraphToJSON());
            for (const auto& c : cases)
            {
                PresetInfo info;
                expectEquals (PresetSerializer::loadPreset (c.file, graph.get(), info).getErrorMessage(), c.error, c.file.getFileName());
            }
            PresetInfo info;
            expect (! PresetSerializer::loadPreset (atLimit, graph.get(), info).getErrorMessage().startsWith ("Preset file exceeds"),
                    "a file of exactly the limit passes the size test");
            expectEquals (json::toString (graph->saveGraphToJSON()), before);
            oversized.deleteFile();
            atLimit.deleteFile();
        }

        beginTest ("Mapping a knob through a target");
        {
            struct Case { float srcMin, srcMax; macro::MacroCurve curve; bool invert; float knob, expected; };
            const Case cases[] = {
                { 0.0f, 1.0f, macro::MacroCurve::linear, false, 0.5f, 0.0f },
                { 0.0f, 1.0f, macro::MacroCurve::linear, false, -1.0f, -12.0f },
                { 0.0f, 1.0f, macro::MacroCurve::linear, false, 2.0f, 12.0f },
                { 0.0f, 1.0f, macro::MacroCurve::linear, true, 0.0f, 12.0f },
                { 0.5f, 0.5f, macro::MacroCurve::linear, false, 0.9f, -12.0f },
                { 0.5f, 0.5f, macro::MacroCurve::linear, true, 0.9f, 12.0f },
                { 0.0f, 1.0f, macro::MacroCurve::exponential, false, 0.5f, -6.0f },
                { 0.0f, 1.0f, macro::MacroCurve::logarithmic, false, 0.5f, 6.0f },
                { 0.0f, 1.0f, macro::MacroCurve::sCurve, false, 0.25f, -12.0f + 24.0f * 0.15625f },
            };
            for (const auto& c : cases)
            {
                macro::MacroTarget target;
                target.srcMin = c.srcMin; target.srcMax = c.srcMax;
                target.dstMin = -12.0f; target.dstMax = 12.0f;
                target.curve = c.curve; target.invert = c.invert;
                expectWithinAbsoluteError (target.mapValue (c.knob), c.expected, 1.0e-5f);
            }
        }

        beginTest ("Macro sets: tree round trip, curve names, cleaning against a graph");
        {
            macro::MacroSet set;
            macro::Macro m;
            m.id = "tone"; m.min = 0.0f; m.max = 1.0f; m.defaultValue = 0.5f;
            macro::MacroTarget t; t.nodeId = 5; t.paramId = "gainDb"; t.curve = macro::MacroCurve::sCurve;
            m.targets.push_back (t);
            set.macros.push_back (m);

            auto tree = set.toValueTree();
            tree.getChild (0).getChild (0).setProperty ("curve", "S_Curve", nullptr);
            auto back = macro::MacroSet::fromValueTree (tree);
            expectEquals ((int) back.macros.size(), 1);
            expect (back.macros[0].targets[0].curve == macro::MacroCurve::sCurve);
            tree.getChild (0).getChild (0).setProperty ("curve", "bogus", nullptr);
            expect (macro::MacroSet::fromValueTree (tree).macros[0].targets[0].curve == macro::MacroCurve::linear);
            expectEquals ((int) macro::MacroSet::fromValueTree (juce::ValueTree ("graph")).schemaVersion, 1);

            juce::ValueTree graphSection ("graph");
            juce::ValueTree nodes ("nodes");
            juce::ValueTree node ("node");
            node.setProperty ("id", 5, nullptr);
            node.setProperty ("type", "Gain", nullptr);
            nodes.appendChild (node, nullptr);
            graphSection.appendChild (nodes, nullptr);

            const auto classify = [] (const juce::String&, const juce::String& id)
            {
                SorvelPresetSchema::MacroParamInfo info;
                info.declared = info.continuous = info.classified = true;
                info.safety = id == "bypass" ? SorvelPresetSchema::MacroParamInfo::Blocked : SorvelPresetSchema::MacroParamInfo::RtSafe;
                return info;
            };

            auto second = m;
            second.id = "level";
            auto blocked = m;
            blocked.id = "switch";
            blocked.targets[0].paramId = "bypass";
            auto invalid = m;
            invalid.id = "flat";
            invalid.max = 0.0f;
            macro::MacroSet dirty;
            dirty.macros = { m, second, blocked, invalid };
            juce::StringArray messages;
            const auto joined = dirty.sanitize (graphSection, classify, &messages);
            expectEquals ((int) dirty.macros.size(), 1);
            expectEquals (messages.joinIntoString ("\n"), juce::String ("Duplicate macro target '5:gainDb' was dropped\n"
                                                                        "Macro 'level' has no valid targets and was dropped\n"
                                                                        "Macro target '5:bypass' is blocked and was dropped\n"
                                                                        "Macro 'switch' has no valid targets and was dropped\n"
                                                                        "Macro 'flat' has invalid min/max/default and was dropped"));
            expectEquals (joined, messages.joinIntoString ("; "));
        }

        beginTest ("Knob positions become parameter values in the graph's nodes");
        {
            auto graph = presetfixtures::makeGraph();
            const auto gain = graph->addNode ("Gain", "Level", {});
            macro::MacroSet set;
            macro::Macro m;
            m.id = "level"; m.defaultValue = 0.0f;
            macro::MacroTarget t; t.nodeId = (int) gain; t.paramId = "gainDb"; t.dstMin = -12.0f; t.dstMax = 0.0f;
            m.targets.push_back (t);
            macro::MacroTarget missing = t; missing.nodeId = 4242;
            m.targets.push_back (missing);
            set.macros.push_back (m);

            expect (macro::resolveMacroSet (set, {}).empty(), "a knob at its default asks for nothing");
            expectEquals (graph->applyParameterValues (set, { { "level", 0.5f } }), 1);
            expectWithinAbsoluteError (graph->getNodeParameter (gain, "gainDb"), -6.0f, 1.0e-3f);
        }

        beginTest ("The badge codes of a curated, verified record with three render-only macros");
        {
            PresetInfo info;
            info.curated = true;
            info.verifiedBy = "Author";
            info.macroCount = 3;
            info.worstSafety = 2;
            expectEquals (info.getBadges(), juce::String ("CURATED|VERIFIED|RENDER|M3"));
            expectEquals (info.getBadgeLabels(), juce::String ("Curated, Verified, Render-only, 3 macros"));
            expectEquals (info.getBadgeTooltips(), juce::String ("Curated preset\nVerified by Author\nRender-only - applies on render\n3 macros"));
            info.macroCount = 0;
            expectEquals (info.getBadges(), juce::String ("CURATED|VERIFIED"));

            const auto back = PresetInfo::fromXml (info.toXml());
            expect (back.curated && back.verifiedBy == "Author" && back.worstSafety == 2);
        }

        beginTest ("Backups: one folder per preset path, a dated name, none for a missing file");
        {
            const auto a = folder.getChildFile ("One/Same.sorvelfx");
            const auto b = folder.getChildFile ("Two/Same.sorvelfx");
            expect (PresetBackups::getBackupFolderFor (a) != PresetBackups::getBackupFolderFor (b));
            expect (PresetBackups::getBackupFolderFor (a) == PresetBackups::getBackupFolderFor (a));
            expect (PresetBackups::getBackupRoot().isAChildOf (getAppDataRoot()), "the sandbox holds the backups");

            a.create();
            a.replaceWithText ("{}");
            const auto backup = createAtomicBackup (a);
            expect (backup.existsAsFile());
            expect (backup.getFileName().startsWith ("Same_backup_"));
            expectEquals (backup.getFileName().length(), juce::String ("Same_backup_20250302_140309.sorvelfx").length());
            backup.deleteFile();
            expect (createAtomicBackup (folder.getChildFile ("None.sorvelfx")) == juce::File());
        }

        beginTest ("A failed save over an existing preset keeps the old bytes and leaves no backup");
        {
            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto file = folder.getChildFile ("Kept.sorvelfx");
            expect (PresetSerializer::saveCompletePreset (file, graph.get(), presetfixtures::makeInfo ("Kept"), nullptr, true).wasOk());
            juce::MemoryBlock original;
            file.loadFileAsData (original);

            auto tooDeep = PresetSerializer::createPresetTree (graph.get(), presetfixtures::makeInfo ("Deep"), nullptr, nullptr);
            juce::ValueTree chain ("viewState");
            auto cursor = chain;
            for (int i = 0; i < 200; ++i)
            {
                juce::ValueTree next ("level");
                cursor.appendChild (next, nullptr);
                cursor = next;
            }
            tooDeep.appendChild (chain, nullptr);

            const auto elsewhere = folder.getChildFile ("Elsewhere");
            elsewhere.createDirectory();
            const auto wellFormed = PresetSerializer::createPresetTree (graph.get(), presetfixtures::makeInfo ("Moved"), nullptr, nullptr);
            struct Case { const char* what; juce::ValueTree tree; juce::String anchor; juce::String error; };
            const Case cases[] = {
                { "too deep", tooDeep, {}, "Preset serialization failed due to excessive ValueTree depth" },
                { "anchor moved", wellFormed, elsewhere.getFullPathName(),
                  "Refusing preset write: destination parent no longer matches the verified anchor directory. Path: " + file.getFullPathName() },
            };
            for (const auto& c : cases)
            {
                const auto r = PresetSerializer::saveTreeToFile (file, c.tree, true, c.anchor);
                expectEquals (r.getErrorMessage(), c.error, c.what);
                juce::MemoryBlock now;
                file.loadFileAsData (now);
                expect (now == original, c.what);
                expectEquals (PresetBackups::getBackupFolderFor (file).getNumberOfChildFiles (juce::File::findFiles), 0, c.what);
            }
        }

        beginTest ("Cancelled saves: at once nothing is touched; after validation the backup goes and the file stays");
        {
            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto file = folder.getChildFile ("Cancelled.sorvelfx");
            file.replaceWithText ("old bytes");
            const auto tree = PresetSerializer::createPresetTree (graph.get(), presetfixtures::makeInfo ("Cancelled"), nullptr, nullptr);

            int calls = 0;
            expectEquals (PresetSerializer::saveTreeToFile (file, tree, true, {}, [] { return true; }).getErrorMessage(), juce::String ("Preset save cancelled"));
            expectEquals (PresetSerializer::saveTreeToFile (file, tree, true, {}, [&] { return ++calls >= 2; }).getErrorMessage(), juce::String ("Preset save cancelled"));
            expectEquals (file.loadFileAsString(), juce::String ("old bytes"));
            expectEquals (PresetBackups::getBackupFolderFor (file).getNumberOfChildFiles (juce::File::findFiles), 0);
        }

        folder.deleteRecursively();
    }
};

static PresetSerializationEdgeCasesTests presetSerializationEdgeCasesTests;

} // namespace sorvel::tests
