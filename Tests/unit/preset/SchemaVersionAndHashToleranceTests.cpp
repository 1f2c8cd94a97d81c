#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

namespace sorvel::tests
{

/** Newer formats load best-effort with one note; a wrong hash on a current format is refused and changes nothing. */
class SchemaVersionAndHashToleranceTests : public SorvelUnitTest
{
public:
    SchemaVersionAndHashToleranceTests() : SorvelUnitTest ("Schema Version And Hash Tolerance", "preset") {}

    void runTest() override
    {
        const auto folder = TestPaths::createUniqueSandboxDirectory ("schema_tolerance");

        beginTest ("Version and hash table");
        {
            struct Case { const char* root; const char* version; const char* hash; const char* error; int notes; };
            const Case cases[] = {
                { "SORVEL_PRESET_V4", "4.0", "SORVEL_PRESET_SCHEMA_V4_2025", "", 0 },
                { "SORVEL_PRESET_V4", "3.0", "SORVEL_PRESET_SCHEMA_V4_2025", "", 0 },
                { "SORVEL_PRESET_V4", "4", "SORVEL_PRESET_SCHEMA_V4_2025", "", 0 },
                { "SORVEL_PRESET_V4", "4.0.7", "SORVEL_PRESET_SCHEMA_V4_2025", "", 0 },
                { "SORVEL_PRESET_V5", "5.0", "SORVEL_PRESET_SCHEMA_V5_2026", "", 1 },
                { "SORVEL_PRESET_V4", "4.1", "anything", "", 1 },
                { "SORVEL_PRESET_V4", "4.0", "SORVEL_PRESET_SCHEMA_V4_2024", "Invalid schema hash - preset may be corrupted", 0 },
                { "SORVEL_PRESET_V4", "4.0", "   ", "Missing schema hash", 0 },
                { "SORVEL_PRESET_V4", "abc", "SORVEL_PRESET_SCHEMA_V4_2025", "Unsupported format version: abc", 0 },
                { "SORVEL_PRESET_V4", "4.x", "SORVEL_PRESET_SCHEMA_V4_2025", "Unsupported format version: 4.x", 0 },
                { "SORVEL_PRESET_V4", "4.", "SORVEL_PRESET_SCHEMA_V4_2025", "Unsupported format version: 4.", 0 },
                { "SORVEL_PRESET_V4", ".4", "SORVEL_PRESET_SCHEMA_V4_2025", "Unsupported format version: .4", 0 },
            };

            for (const auto& c : cases)
            {
                auto tree = presetfixtures::makeMinimalPresetTree();
                juce::ValueTree retyped { juce::Identifier (c.root) };
                retyped.copyPropertiesAndChildrenFrom (tree, nullptr);
                retyped.setProperty ("formatVersion", c.version, nullptr);
                retyped.setProperty ("schemaHash", c.hash, nullptr);

                juce::StringArray notes;
                expectEquals (PresetSerializer::validateSchema (retyped, &notes), juce::String (c.error), c.version);
                expectEquals (notes.size(), c.notes, c.version);
            }

            auto noHash = presetfixtures::makeMinimalPresetTree();
            noHash.removeProperty ("schemaHash", nullptr);
            expectEquals (PresetSerializer::validateSchema (noHash), juce::String ("Missing schema hash"));
        }

        beginTest ("A version-5 preset file loads with exactly one note that says newer");
        {
            auto tree = presetfixtures::makeMinimalPresetTree ("Future");
            juce::ValueTree future ("SORVEL_PRESET_V5");
            future.copyPropertiesAndChildrenFrom (tree, nullptr);
            future.setProperty ("formatVersion", "5.0", nullptr);
            future.setProperty ("schemaHash", "SORVEL_PRESET_SCHEMA_V5_2026", nullptr);
            const auto file = folder.getChildFile ("Future.sorvelfx");
            expect (presetfixtures::writePresetFile (file, future));

            auto graph = presetfixtures::makeGraph();
            PresetInfo info;
            LoadResult result;
            const auto r = PresetSerializer::loadCompletePreset (file, graph.get(), info, nullptr, &result);
            expect (r.wasOk(), r.getErrorMessage());
            expectEquals (result.notes.size(), 1);
            expect (result.notes[0].contains ("newer"), result.notes[0]);
            expect (result.notes[0].contains ("5.0"));
            expectEquals (info.name, juce::String ("Future"));
            expect (graph->getAllNodeIds().contains (1u));
            expect (! PresetSerializer::isValidPresetFile (file), "the quick test accepts the current format only");
        }

        beginTest ("An altered hash is refused and the graph keeps its nodes and connections");
        {
            auto tree = presetfixtures::makeMinimalPresetTree ("Tampered");
            tree.setProperty ("schemaHash", "SORVEL_PRESET_SCHEMA_V4_2025x", nullptr);
            const auto file = folder.getChildFile ("Tampered.sorvelfx");
            expect (presetfixtures::writePresetFile (file, tree));

            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto before = json::toString (graph->saveGraphToJSON());
            PresetInfo info;
            info.name = "Kept";
            LoadResult result;
            const auto r = PresetSerializer::loadCompletePreset (file, graph.get(), info, nullptr, &result);
            expectEquals (r.getErrorMessage(), juce::String ("Schema validation failed: Invalid schema hash - preset may be corrupted"));
            expectEquals (json::toString (graph->saveGraphToJSON()), before);
            expectEquals (result.rollbackState, 0);
            expectEquals (info.name, juce::String ("Kept"));
        }

        folder.deleteRecursively();
    }
};

static SchemaVersionAndHashToleranceTests schemaVersionAndHashToleranceTests;

} // namespace sorvel::tests
