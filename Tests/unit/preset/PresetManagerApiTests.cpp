#include "TestHelpers/PresetManagerTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

namespace sorvel::tests
{

using namespace presetmanagerfixtures;

/** Queries, listeners, the file-name rule and the built-in Default preset's graph. */
class PresetManagerApiTests : public SorvelUnitTest
{
public:
    PresetManagerApiTests() : SorvelUnitTest ("PresetManager API", "PresetManager") {}

    /** Records what the manager announces. */
    struct TestPresetListener final : public PresetManagerListener
    {
        void presetsListChanged() override { ++listChanges; }
        void presetAdded (const juce::String& name) override { added.add (name); }
        void presetDeleted (const juce::String& name) override { deleted.add (name); }
        int listChanges = 0;
        juce::StringArray added, deleted;
    };

    void runTest() override
    {
        beginTest ("An empty catalog lists only the Default preset");
        {
            ScopedTestPresetDirectory dirs ("pm_api_empty");
            PresetManager manager (&dirs.services);
            expectEquals ((int) manager.getAllPresets().size(), 1);
            expectEquals (manager.getAllPresets().front().name, juce::String ("Default"));
            expectEquals (manager.getNumPresets(), 0);
            expectEquals (manager.getCategories().joinIntoString (","), juce::String ("System"));
            expectEquals (manager.searchPresets ("DEF").size(), (size_t) 1);
            expect (manager.searchPresets ("").empty());
            expectEquals (manager.getPresetsByCategory ("System").front().name, juce::String ("Default"));
        }

        beginTest ("Lookup by name prefers the primary folder; categories sort by code point; recent use orders by time");
        {
            ScopedTestPresetDirectory dirs ("pm_api_queries");
            const auto other = dirs.root.getChildFile ("Other");
            dirs.services.extra.add (other);
            juce::NamedValueSet lower, upper;
            lower.set ("category", "ambient");
            upper.set ("category", "Bass");
            writeTestPresetJson (other.getChildFile ("Same.sorvelfx"), "Same", lower);
            writeTestPresetJson (dirs.services.user.getChildFile ("Same.sorvelfx"), "Same", upper);

            PresetManager manager (&dirs.services);
            const auto* same = manager.getPresetByName ("Same");
            expect (same != nullptr && juce::File (same->filePath).getParentDirectory() == dirs.services.user);
            expectEquals (manager.getCategories().joinIntoString (","), juce::String ("Bass,System,ambient"));

            manager.clearPresetList();
            for (auto [name, ms] : { std::pair { "Ten", 10 }, std::pair { "Thirty", 30 }, std::pair { "Twenty", 20 } })
            {
                PresetInfo info;
                info.name = name;
                info.lastUsed = juce::Time ((juce::int64) ms);
                manager.addPresetToList (info);
            }
            const auto recent = manager.getRecentPresets (2);
            expectEquals ((int) recent.size(), 2);
            expectEquals (recent[0].name + "," + recent[1].name, juce::String ("Thirty,Twenty"));
        }

        beginTest ("File names from preset names");
        {
            struct Case { juce::String name; juce::String stem; };
            const Case cases[] = {
                { "", "preset" }, { "...", "preset" }, { "Lead / Pad", "Lead___Pad" }, { "Ends.", "Ends" },
                { juce::String::fromUTF8 ("Gr\xc3\xbcn-1_a.b"), juce::String::fromUTF8 ("Gr\xc3\xbcn-1_a.b") },
                { juce::String::repeatedString ("a", 300), juce::String::repeatedString ("a", 200) },
            };
            for (const auto& c : cases)
                expectEquals (sanitizePresetFileName (c.name), c.stem);
        }

        beginTest ("Listeners hear imports and deletions");
        {
            ScopedTestPresetDirectory dirs ("pm_api_listeners");
            const auto outside = dirs.root.getChildFile ("Incoming.sorvelfx");
            writeTestPresetJson (outside, "Incoming");

            PresetManager manager (&dirs.services);
            TestPresetListener listener;
            manager.addListener (&listener);
            expect (manager.importPreset (outside).wasOk());
            expect (manager.deletePreset ("Incoming").wasOk());
            manager.removeListener (&listener);
            expectEquals (listener.added.joinIntoString (","), juce::String ("Incoming"));
            expectEquals (listener.deleted.joinIntoString (","), juce::String ("Incoming"));
            expect (listener.listChanges >= 2);
        }

        beginTest ("Loading \"Default\" builds Input -> Output with Output active and touches no file");
        {
            ScopedTestPresetDirectory dirs ("pm_api_default");
            PresetManager manager (&dirs.services);
            auto graph = presetfixtures::makeGraph();
            graph->addNode ("Gain", "Leftover", { 5.0, 5.0 });

            const auto before = dirs.root.findChildFiles (juce::File::findFilesAndDirectories, true).size();
            const auto r = manager.loadCompletePresetIntoGraph ("Default", graph.get());
            expect (r.wasOk(), r.getErrorMessage());

            const auto ids = graph->getAllNodeIds();
            expectEquals (ids.size(), 2);
            uint32_t input = 0, output = 0;
            for (auto id : ids)
                (graph->getNodeDisplayName (id) == "Input" ? input : output) = id;
            juce::Point<double> inPos, outPos;
            expect (graph->getNodePosition (input, inPos) && graph->getNodePosition (output, outPos));
            expect (inPos == juce::Point<double> (1300.0, 1500.0));
            expect (outPos == juce::Point<double> (1700.0, 1500.0));
            expectEquals (graph->getNodeDisplayName (output), juce::String ("Output"));

            const auto connections = graph->getConnections();
            expectEquals ((int) connections.size(), 1);
            if (! connections.empty())
            {
                expect (connections[0].sourceNodeId == input);
                expect (connections[0].destNodeId == output);
                expectEquals ((int) connections[0].sourceChannel, 0);
                expectEquals ((int) connections[0].destChannel, 0);
            }
            expect (graph->getActiveOutputNodeId() == output);
            expectEquals (dirs.root.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
        }
    }
};

static PresetManagerApiTests presetManagerApiTests;

} // namespace sorvel::tests
