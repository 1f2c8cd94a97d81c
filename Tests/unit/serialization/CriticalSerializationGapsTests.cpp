#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/Models/Presets/PresetBackups.h>

namespace sorvel::tests
{
namespace
{
    /** A graph target that refuses every section and whose restore fails too. */
    struct RefusingPresetTarget final : public IPresetGraphStateTarget
    {
        bool loadGraphState (const juce::ValueTree&) override                      { return false; }
        bool loadGraphFromValueTree (const juce::ValueTree&, juce::StringArray&) override { return false; }
        bool loadGraphFromValueTree (const juce::ValueTree&, LoadResult*) override  { return false; }
        juce::var saveGraphToVar() override                                          { return juce::JSON::parse ("{\"$$type$$\": \"graph\"}"); }
        bool loadGraphFromJSON (const juce::var&) override                           { ++restores; throw std::runtime_error ("restore refused"); }
        int restores = 0;
    };

    juce::StringArray criticalGapsConnectionKeys (SorvelNodeGraph& g)
    {
        juce::StringArray keys;
        for (const auto& c : g.getConnections())
            keys.add (juce::String ((int) c.sourceNodeId) + ":" + juce::String (c.sourceChannel) + ">"
                      + juce::String ((int) c.destNodeId) + ":" + juce::String (c.destChannel));
        keys.sort (false);
        return keys;
    }
}

/** Graph documents inside preset files: the saved JSON, the round trip, backups and temporaries, rollback. */
class CriticalSerializationGapsTests : public SorvelUnitTest
{
public:
    CriticalSerializationGapsTests() : SorvelUnitTest ("Critical Serialization Gaps", "Serialization") {}

    void runTest() override
    {
        const auto sandbox = TestPaths::getSandboxRoot();
        const auto file = sandbox.getChildFile ("A.sorvelfx");

        beginTest ("A two-node graph saved as A.sorvelfx: LF only, the format's keys, nodes as an array of two");
        {
            auto graph = presetfixtures::makeTwoNodeGraph();
            auto info = presetfixtures::makeInfo ("Two Nodes");
            file.replaceWithText ("previous preset");
            expect (PresetSerializer::saveCompletePreset (file, graph.get(), info, nullptr, true).wasOk());
            expect (presetfixtures::hasNoCarriageReturn (file));

            const auto json = juce::JSON::parse (file.loadFileAsString());
            expectEquals (json["$$type$$"].toString(), juce::String ("SORVEL_PRESET_V4"));
            expectEquals (json["formatVersion"].toString(), juce::String ("4.0"));
            expectEquals (json["schemaHash"].toString(), juce::String ("SORVEL_PRESET_SCHEMA_V4_2025"));
            expectEquals (json["metadata"]["name"].toString(), juce::String ("Two Nodes"));
            const auto nodes = json["graph"]["nodes"]["node"];
            expect (nodes.isArray());
            expectEquals (nodes.size(), 2);
            expectEquals ((int) json["graph"]["activeOutputNode"], 2);

            expectEquals (PresetBackups::getBackupFolderFor (file).findChildFiles (juce::File::findFiles, false, "*_backup_*.sorvelfx").size(), 0);
            expectEquals (sandbox.findChildFiles (juce::File::findFiles, false, ".bsc-*.tmp").size(), 0);
            expectEquals (sandbox.findChildFiles (juce::File::findFiles, false, ".A*").size(), 0, "no hidden temporary of the preset");

            beginTest ("Loading it back gives the same ids, types, connections and active output");
            auto loaded = presetfixtures::makeGraph();
            PresetInfo back;
            LoadResult result;
            const auto r = PresetSerializer::loadCompletePreset (file, loaded.get(), back, nullptr, &result);
            expect (r.wasOk(), r.getErrorMessage());
            expectEquals (back.name, juce::String ("Two Nodes"));
            expectEquals (back.filePath, file.getFullPathName());
            expect (result.notes.isEmpty());
            expectEquals (loaded->getAllNodeIds().size(), 2);
            for (auto id : graph->getAllNodeIds())
            {
                expect (loaded->getAllNodeIds().contains (id));
                const auto* a = graph->getNodeInfo (id);
                const auto* b = loaded->getNodeInfo (id);
                expect (a != nullptr && b != nullptr && a->nodeType == b->nodeType);
            }
            expectEquals (criticalGapsConnectionKeys (*loaded).joinIntoString (","), criticalGapsConnectionKeys (*graph).joinIntoString (","));
            expectEquals ((int) loaded->getActiveOutputNodeId(), (int) graph->getActiveOutputNodeId());
        }

        beginTest ("A graph that refuses the section is restored from its snapshot (rollback state 1)");
        {
            auto tree = presetfixtures::makeMinimalPresetTree ("Dangling");
            juce::ValueTree link ("connection");
            link.setProperty ("sourceNodeId", 1, nullptr);
            link.setProperty ("sourceChannel", 0, nullptr);
            link.setProperty ("destNodeId", 999, nullptr);
            link.setProperty ("destChannel", 0, nullptr);
            tree.getChildWithName ("graph").getChildWithName ("connections").appendChild (link, nullptr);
            const auto dangling = sandbox.getChildFile ("Dangling.sorvelfx");
            expect (presetfixtures::writePresetFile (dangling, tree));

            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto before = criticalGapsConnectionKeys (*graph).joinIntoString (",");
            PresetInfo info;
            LoadResult result;
            const auto r = PresetSerializer::loadCompletePreset (dangling, graph.get(), info, nullptr, &result);
            expectEquals (r.getErrorMessage(), juce::String ("Failed to load graph data"));
            expectEquals (result.rollbackState, 1);
            expectEquals (criticalGapsConnectionKeys (*graph).joinIntoString (","), before);
            expectEquals (graph->getAllNodeIds().size(), 2);
            dangling.deleteFile();
        }

        beginTest ("When the restore fails as well, the message says so (rollback state 2)");
        {
            RefusingPresetTarget target;
            PresetInfo info;
            LoadResult result;
            const auto r = PresetSerializer::loadPresetTreeIntoGraph (presetfixtures::makeMinimalPresetTree(), &target, info, nullptr, {}, &result);
            expectEquals (r.getErrorMessage(), juce::String ("Failed to load graph data (rollback failed)"));
            expectEquals (result.rollbackState, 2);
            expectEquals (target.restores, 1);
            expectEquals (info.name, juce::String ("Minimal"));
        }

        beginTest ("A tree without metadata and without a file is named Untitled Preset");
        {
            auto tree = presetfixtures::makeMinimalPresetTree();
            tree.removeChild (tree.getChildWithName ("metadata"), nullptr);
            auto graph = presetfixtures::makeGraph();
            PresetInfo info;
            macro::MacroSet macros;
            macros.schemaVersion = 7;
            expect (PresetSerializer::loadPresetTreeIntoGraph (tree, graph.get(), info, nullptr, {}, nullptr, &macros).wasOk());
            expectEquals (info.name, juce::String ("Untitled Preset"));
            expectEquals (info.presetType, juce::String ("node"));
            expectEquals ((int) macros.schemaVersion, 1);
            expect (macros.macros.empty());
        }
    }
};

static CriticalSerializationGapsTests criticalSerializationGapsTests;

} // namespace sorvel::tests
