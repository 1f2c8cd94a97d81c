#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/Presets/PresetSerializer.h>

namespace sorvel::tests
{

namespace
{
juce::ValueTree graphValidationPresetRoot (const juce::String& name)
{
    juce::ValueTree root ("SORVEL_PRESET_V4");
    root.setProperty ("formatVersion", "4.0", nullptr);
    root.setProperty ("schemaHash", "SORVEL_PRESET_SCHEMA_V4_2025", nullptr);
    juce::ValueTree metadata ("metadata");
    metadata.setProperty ("name", name, nullptr);
    root.appendChild (metadata, nullptr);
    return root;
}

/** The tree a malformed graph object gives: array elements that are not objects become typed placeholders. */
juce::ValueTree buildPresetTreeFromGraphJson (const juce::var& graphJson)
{
    auto root = graphValidationPresetRoot ("Test");
    juce::ValueTree graph ("graph");
    graph.setProperty ("graphVersion", "4.0", nullptr);

    const auto listOf = [] (const juce::var& elements, const char* listType, const char* itemType, const char* invalidType)
    {
        juce::ValueTree list (listType);
        for (const auto& element : *elements.getArray())
        {
            if (auto* object = element.getDynamicObject())
            {
                juce::ValueTree item (itemType);
                for (const auto& member : object->getProperties())
                    item.setProperty (member.name, member.value, nullptr);
                list.appendChild (item, nullptr);
            }
            else
            {
                list.appendChild (juce::ValueTree (invalidType), nullptr);
            }
        }
        return list;
    };

    for (const auto& member : graphJson.getDynamicObject()->getProperties())
    {
        if (member.name.toString() == "nodes" && member.value.isArray())
            graph.appendChild (listOf (member.value, "nodes", "node", "InvalidNode"), nullptr);
        else if (member.name.toString() == "connections" && member.value.isArray())
            graph.appendChild (listOf (member.value, "connections", "connection", "InvalidConnection"), nullptr);
        else
            graph.setProperty (member.name, member.value, nullptr);
    }

    root.appendChild (graph, nullptr);
    return root;
}

juce::ValueTree buildValidPresetTree()
{
    auto root = graphValidationPresetRoot ("Test Preset");
    root.getChildWithName ("metadata").setProperty ("author", "Test", nullptr);
    juce::ValueTree graph ("graph");
    graph.setProperty ("graphVersion", "4.0", nullptr);
    juce::ValueTree nodes ("nodes");
    juce::ValueTree node ("node");
    node.setProperty ("type", "Gain", nullptr);
    node.setProperty ("id", 1, nullptr);
    node.setProperty ("name", "Test Gain", nullptr);
    node.setProperty ("x", 0, nullptr);
    node.setProperty ("y", 0, nullptr);
    node.setProperty ("displayName", "Test Gain", nullptr);
    nodes.appendChild (node, nullptr);
    graph.appendChild (nodes, nullptr);
    graph.appendChild (juce::ValueTree ("connections"), nullptr);
    root.appendChild (graph, nullptr);
    return root;
}
} // namespace

/** Loading a preset tree refuses a malformed graph section before the graph changes. */
class GraphValidationTests : public SorvelUnitTest
{
public:
    GraphValidationTests() : SorvelUnitTest ("Graph Validation", "Serialization") {}

    void runTest() override
    {
        beginTest ("Valid preset should pass validation and load successfully");
        {
            GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
            expect (env.withGraphOnMessageThread ([this] (TestableSorvelNodeGraph& g)
            {
                const auto nodesBefore = g.getNodeRegistry().getNodeCount();
                PresetInfo info;
                const auto r = PresetSerializer::loadPresetTreeIntoGraph (buildValidPresetTree(), &g, info, nullptr, {}, nullptr);
                expect (r.wasOk(), "Valid preset should load: " + r.getErrorMessage());
                expect (g.getNodeRegistry().getNodeCount() >= nodesBefore + 1, "Valid preset should populate at least one node");
                expectEquals ((int) g.getConnections().size(), 0, "Valid preset should not create connections");
            }));
        }

        struct Case { const char* title; const char* graphJson; const char* expected; };
        const Case cases[] = {
            { "Missing 'nodes' array should fail with clear error", R"({"connections": []})", "Missing nodes section" },
            { "'nodes' with wrong type (string) should fail", R"({"nodes": "this should be an array", "connections": []})", "Missing nodes section" },
            { "Node that is not object should fail with index", R"({"nodes": ["this should be an object"], "connections": []})", "Node type cannot be empty" },
            { "Node missing 'type' property should fail",
              R"({"nodes": [{"id": 1, "displayName": "Test", "name": "Test Node", "x": 0, "y": 0}], "connections": []})", "Node type cannot be empty" },
            { "Node with empty 'type' string should fail",
              R"({"nodes": [{"type": "", "id": 1, "name": "Empty Type Test", "x": 0, "y": 0}], "connections": []})", "Node type cannot be empty" },
            { "'connections' with wrong type should fail",
              R"({"nodes": [{"type": "Gain", "id": 1, "name": "Connections Type Test", "x": 0, "y": 0}], "connections": "should be array"})",
              "Missing connections section" },
            { "Connection that is not object should fail",
              R"({"nodes": [{"type": "Gain", "id": 1, "name": "Connection Object Test", "x": 0, "y": 0}], "connections": ["should be object"]})",
              "Missing source node ID for connection 0" },
            { "Connection missing 'sourceNodeId' should fail",
              R"({"nodes": [{"type": "Gain", "id": 1, "name": "Missing Source Node Test", "x": 0, "y": 0}],
                  "connections": [{"destNodeId": 2, "sourceChannel": 0, "destChannel": 0}]})",
              "Missing source node ID for connection 0" },
            { "Connection missing 'destNodeId' should fail",
              R"({"nodes": [{"type": "Gain", "id": 1, "name": "Missing Dest Node Test", "x": 0, "y": 0}],
                  "connections": [{"sourceNodeId": 1, "sourceChannel": 0, "destChannel": 0}]})",
              "Missing destination node ID for connection 0" },
        };

        for (const auto& c : cases)
        {
            beginTest (c.title);
            expectValidationFailure (buildPresetTreeFromGraphJson (juce::JSON::parse (c.graphJson)), c.expected);
        }
    }

private:
    void expectValidationFailure (const juce::ValueTree& tree, const juce::String& expected)
    {
        GraphTestEnvironment env (TestEngineManager::getSharedEngine(), true);
        expect (env.withGraphOnMessageThread ([&] (TestableSorvelNodeGraph& g)
        {
            const auto nodesBefore = g.getNodeRegistry().getNodeCount();
            const auto connectionsBefore = (int) g.getConnections().size();
            PresetInfo info;
            const auto r = PresetSerializer::loadPresetTreeIntoGraph (tree, &g, info, nullptr, {}, nullptr);
            expect (r.failed(), "Validation should fail");
            expect (r.getErrorMessage().contains (expected),
                    "Error should mention '" + expected + "' but was '" + r.getErrorMessage() + "'");
            expectEquals (g.getNodeRegistry().getNodeCount(), nodesBefore, "Graph should remain unchanged when validation fails");
            expectEquals ((int) g.getConnections().size(), connectionsBefore, "Connections should remain unchanged when validation fails");
        }));
    }
};

static GraphValidationTests graphValidationTests;

} // namespace sorvel::tests
