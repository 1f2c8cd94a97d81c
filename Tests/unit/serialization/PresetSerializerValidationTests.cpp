#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

namespace sorvel::tests
{

/** The preset schema's exact error texts, the quick file tests, tag lists and metadata reading. */
class PresetSerializerValidationTests : public SorvelUnitTest
{
public:
    PresetSerializerValidationTests() : SorvelUnitTest ("PresetSerializer Validation Tests", "Serialization") {}

    void runTest() override
    {
        using presetfixtures::makeMinimalPresetTree;

        beginTest ("Root types");
        {
            struct Case { const char* type; bool accepted; };
            const Case cases[] = { { "SORVEL_PRESET_V4", true }, { "SORVEL_PRESET_V5", true }, { "SORVEL_PRESET_V12", true },
                                   { "SORVEL_PRESET_V3", false }, { "SORVEL_PRESET_V", false }, { "SORVEL_PRESET_V4a", false },
                                   { "SorvelPreset", false } };
            for (const auto& c : cases)
            {
                juce::ValueTree tree { juce::Identifier (c.type) };
                tree.copyPropertiesAndChildrenFrom (makeMinimalPresetTree(), nullptr);
                const auto error = PresetSerializer::validateSchema (tree);
                expect (error.startsWith ("Invalid root element - expected SORVEL_PRESET_V4") != c.accepted, c.type);
            }
        }

        beginTest ("Metadata, node and connection errors name the first fault");
        {
            using Edit = std::function<void (juce::ValueTree&)>;
            const auto meta = [] (juce::ValueTree& t) { return t.getChildWithName ("metadata"); };
            const auto firstNode = [] (juce::ValueTree& t) { return t.getChildWithName ("graph").getChildWithName ("nodes").getChild (0); };
            const auto addConnection = [] (juce::ValueTree& t, int sourceChannel)
            {
                juce::ValueTree c ("connection");
                c.setProperty ("sourceNodeId", 1, nullptr);
                c.setProperty ("sourceChannel", sourceChannel, nullptr);
                c.setProperty ("destNodeId", 1, nullptr);
                c.setProperty ("destChannel", 0, nullptr);
                t.getChildWithName ("graph").getChildWithName ("connections").appendChild (c, nullptr);
            };

            struct Case { const char* what; Edit edit; juce::String error; };
            const Case cases[] = {
                { "current tree", [] (juce::ValueTree&) {}, {} },
                { "no metadata", [] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("metadata"), nullptr); }, {} },
                { "name 255", [&] (juce::ValueTree& t) { meta (t).setProperty ("name", juce::String::repeatedString ("n", 255), nullptr); }, {} },
                { "name 256", [&] (juce::ValueTree& t) { meta (t).setProperty ("name", juce::String::repeatedString ("n", 256), nullptr); },
                  "Metadata validation failed: Preset name too long (max 255 characters)" },
                { "empty name", [&] (juce::ValueTree& t) { meta (t).setProperty ("name", "", nullptr); }, "Metadata validation failed: Preset name cannot be empty" },
                { "description 2048", [&] (juce::ValueTree& t) { meta (t).setProperty ("description", juce::String::repeatedString ("d", 2048), nullptr); }, {} },
                { "description 2049", [&] (juce::ValueTree& t) { meta (t).setProperty ("description", juce::String::repeatedString ("d", 2049), nullptr); },
                  "Metadata validation failed: Preset description too long (max 2048 characters)" },
                { "rating -1", [&] (juce::ValueTree& t) { meta (t).setProperty ("rating", -1, nullptr); }, "Metadata validation failed: Invalid rating value (must be 0-5)" },
                { "rating 6", [&] (juce::ValueTree& t) { meta (t).setProperty ("rating", 6, nullptr); }, "Metadata validation failed: Invalid rating value (must be 0-5)" },
                { "rating 5", [&] (juce::ValueTree& t) { meta (t).setProperty ("rating", 5, nullptr); }, {} },
                { "bad tag", [&] (juce::ValueTree& t) { meta (t).getChildWithName ("tags").appendChild (juce::ValueTree ("label"), nullptr); },
                  "Metadata validation failed: Invalid tag structure at index 0" },
                { "node id 0", [&] (juce::ValueTree& t) { firstNode (t).setProperty ("id", 0, nullptr); }, "Graph validation failed: Node validation failed at index 0: Invalid node ID: 0" },
                { "node id 100000", [&] (juce::ValueTree& t) { firstNode (t).setProperty ("id", 100000, nullptr); },
                  "Graph validation failed: Node validation failed at index 0: Invalid node ID: 100000" },
                { "empty type", [&] (juce::ValueTree& t) { firstNode (t).setProperty ("type", "", nullptr); },
                  "Graph validation failed: Node validation failed at index 0: Node type cannot be empty" },
                { "source channel -1", [&] (juce::ValueTree& t) { addConnection (t, -1); },
                  "Graph validation failed: Connection validation failed at index 0: Invalid source channel: -1" },
                { "no graph", [] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("graph"), nullptr); }, "Missing graph section" },
                { "no connections", [] (juce::ValueTree& t) { auto g = t.getChildWithName ("graph"); g.removeChild (g.getChildWithName ("connections"), nullptr); },
                  "Graph validation failed: Missing connections section" },
            };

            for (const auto& c : cases)
            {
                auto tree = makeMinimalPresetTree();
                c.edit (tree);
                juce::StringArray notes;
                expectEquals (PresetSerializer::validateSchema (tree, &notes), c.error, c.what);
                expect (notes.isEmpty(), c.what);
            }
        }

        beginTest ("The graph-section check before applying");
        {
            auto tree = makeMinimalPresetTree();
            expect (PresetSerializer::validateGraphSection (tree).wasOk());
            tree.getChildWithName ("graph").getChildWithName ("nodes").getChild (0).removeProperty ("type", nullptr);
            expectEquals (PresetSerializer::validateGraphSection (tree).getErrorMessage(), juce::String ("Node type cannot be empty for node 0"));
            tree.removeChild (tree.getChildWithName ("graph"), nullptr);
            expectEquals (PresetSerializer::validateGraphSection (tree).getErrorMessage(), juce::String ("Missing nodes section: graph section is missing"));
        }

        beginTest ("Quick file tests");
        {
            const auto folder = TestPaths::createUniqueSandboxDirectory ("preset_quick_tests");
            const auto current = folder.getChildFile ("Current.sorvelfx");
            auto graph = presetfixtures::makeTwoNodeGraph();
            expect (PresetSerializer::savePreset (current, graph.get(), presetfixtures::makeInfo ("Current"), false).wasOk());

            auto versionFour = makeMinimalPresetTree();
            versionFour.setProperty ("formatVersion", "4", nullptr);
            const auto four = folder.getChildFile ("Four.sorvelfx");
            presetfixtures::writePresetFile (four, versionFour);
            const auto empty = folder.getChildFile ("Empty.sorvelfx");
            empty.create();
            const auto array = folder.getChildFile ("Array.sorvelfx");
            array.replaceWithText ("[]");

            expect (PresetSerializer::isValidPresetFile (current));
            expect (PresetSerializer::isCurrentFormat (current));
            for (const auto& f : { folder.getChildFile ("Missing.sorvelfx"), folder, empty, array, four })
                expect (! PresetSerializer::isValidPresetFile (f), f.getFileName());
            folder.deleteRecursively();
        }

        beginTest ("Tag lists in their JSON forms");
        {
            const auto listed = PresetSerializer::parseTags (juce::JSON::parse (
                R"({"$$type$$": "tags", "tag": [{"$$type$$": "tag", "value": "a"}, {"$$type$$": "tag", "value": "b"}]})"));
            expectEquals (listed.joinIntoString ("|"), juce::String ("a|b"));
            expectEquals (PresetSerializer::parseTags (juce::JSON::parse (R"(["x", "", "y"])")).joinIntoString ("|"), juce::String ("x|y"));
            expectEquals (PresetSerializer::parseTags (juce::var ("drums")).joinIntoString ("|"), juce::String ("drums"));
            expect (PresetSerializer::parseTags (juce::var (3.5)).isEmpty());
        }

        beginTest ("Metadata reading clamps the badge figures and keeps times it cannot read");
        {
            juce::ValueTree metadata ("metadata");
            metadata.setProperty ("name", "Clamped", nullptr);
            metadata.setProperty ("worstSafety", 7, nullptr);
            metadata.setProperty ("macroCount", -2, nullptr);
            metadata.setProperty ("creationTime", 0, nullptr);
            PresetInfo info;
            const auto creation = info.creation;
            expect (PresetSerializer::readMetadata (metadata, info));
            expectEquals (info.worstSafety, 3);
            expectEquals (info.macroCount, 0);
            expect (info.creation == creation);
            expect (info.isJsonFormat);
            expect (! PresetSerializer::readMetadata (juce::ValueTree ("meta"), info));
        }
    }
};

static PresetSerializerValidationTests presetSerializerValidationTests;

} // namespace sorvel::tests
