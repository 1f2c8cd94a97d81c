#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/Models/NodeGraph/GraphSerializer.h>
#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/NullUndoHost.h>

namespace sorvel::tests
{
namespace
{
    std::unique_ptr<TestableSorvelNodeGraph> makeGraph()
    {
        return std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
    }

    /** Makes plain visual nodes for the visual type names, as the graph's view does with its own. */
    struct PlainVisualNodeFactory final : public INodeFactory
    {
        std::shared_ptr<SorvelNodes::SorvelNode> createVisualNode (const juce::String& type, uint32_t nodeId) override
        {
            return std::make_shared<SorvelNodes::SorvelNode> ((int32_t) nodeId, SorvelNodes::SorvelNode::NodeType::Visual, type);
        }
        bool isVisualNodeType (const juce::String& type) const override { return StubNodeFactory::instance().isVisualNodeType (type); }
    };

    std::unique_ptr<TestableSorvelNodeGraph> makeGraphWithVisualNodes (INodeFactory& factory)
    {
        auto g = makeGraph();
        g->setVisualNodeFactory (&factory);
        return g;
    }

    juce::String textOf (SorvelNodeGraph& g) { return json::toString (g.saveGraphToJSON()); }

    /** Keeps every log line while it is the current logger. */
    struct CapturingLogger final : public juce::Logger
    {
        CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }
        void logMessage (const juce::String& m) override { const juce::ScopedLock sl (lock); lines.add (m); }
        bool hasLineStartingWith (const juce::String& prefix)
        {
            const juce::ScopedLock sl (lock);
            for (auto& l : lines)
                if (l.startsWith (prefix))
                    return true;
            return false;
        }
        juce::Logger* previous;
        juce::CriticalSection lock;
        juce::StringArray lines;
    };
}

/** Graph documents: the JSON form, save-load-save stability, placeholders, load failures and render-clone loads. */
class GraphDocumentTests : public SorvelUnitTest
{
public:
    GraphDocumentTests() : SorvelUnitTest ("Graph Document Round Trip", "Serialization") {}

    void runTest() override
    {
        beginTest ("The JSON form of an empty graph, written to a file, is exactly the four keys");
        {
            auto g = makeGraph();
            const auto folder = TestPaths::createUniqueSandboxDirectory ("graph_document");
            const auto file = folder.getChildFile ("empty.json");
            expect (file.replaceWithText (textOf (*g)));
            const auto text = file.loadFileAsString();
            expectEquals (json::toString (juce::JSON::parse (text), json::Spacing::none),
                          juce::String ("{\"$$type$$\":\"graph\",\"nodes\":[],\"connections\":[],\"graphVersion\":\"2.0\"}"));
            folder.deleteRecursively();
        }

        beginTest ("Save, load and save again give the same JSON text");
        {
            auto g = makeGraph();
            const auto input = g->addNode ("Input", "In", { 10.0, 20.0 });
            const auto gain = g->addNode ("Gain", "Level", { 30.0, 40.0 });
            const auto output = g->addNode ("Output", "Out", { 50.0, 60.0 });
            g->setNodeParameter (gain, "gain", -6.0f);
            expect (g->connectNodes (input, 0, gain, 0, -1));
            expect (g->connectNodes (gain, 0, output, 0, -1));
            expect (g->connectNodes (gain, 1, output, 1, -1));

            const auto first = textOf (*g);
            auto loaded = makeGraph();
            expect (loaded->loadGraphFromVar (juce::JSON::parse (first), false, nullptr));
            expectEquals (textOf (*loaded), first);
            expectEquals ((int) loaded->getConnections().size(), 3);
            expectEquals ((int) loaded->getActiveOutputNodeId(), (int) output);
        }

        beginTest ("A node of an unknown type loads as an UnknownType placeholder and comes back unchanged");
        {
            auto g = makeGraph();
            const auto input = g->addNode ("Input", "In", {});
            const auto output = g->addNode ("Output", "Out", {});
            expect (g->connectNodes (input, 0, output, 0, -1));
            auto document = g->saveGraphToJSON();

            auto* unknown = new juce::DynamicObject();
            unknown->setProperty ("$$type$$", "SorvelNode");
            unknown->setProperty ("id", 150);
            unknown->setProperty ("type", "NonExistentNodeType");
            unknown->setProperty ("name", "Mystery");
            unknown->setProperty ("x", 5.0);
            unknown->setProperty ("y", 6.0);
            unknown->setProperty ("secretSetting", 0.25);
            document["nodes"].getArray()->add (juce::var (unknown));

            auto* link = new juce::DynamicObject();
            link->setProperty ("$$type$$", "connection");
            link->setProperty ("sourceNodeId", (int) input);
            link->setProperty ("sourceChannel", 1);
            link->setProperty ("destNodeId", 150);
            link->setProperty ("destChannel", 0);
            document["connections"].getArray()->add (juce::var (link));

            auto loaded = makeGraph();
            LoadResult result;
            expect (loaded->loadGraphFromVar (document, false, &result));
            expectEquals ((int) result.unavailable.size(), 1);
            if (! result.unavailable.empty())
            {
                expectEquals ((int) result.unavailable[0].nodeId, 150);
                expectEquals (result.unavailable[0].originalType, juce::String ("NonExistentNodeType"));
                expect (result.unavailable[0].reason == UnavailableNode::Reason::UnknownType);
                expect (! result.unavailable[0].scheduledAsync);
            }
            expectEquals ((int) loaded->getConnections().size(), 2, "the placeholder keeps its connection");

            const auto saved = loaded->saveGraphToJSON();
            juce::var placeholder;
            for (auto& n : *saved["nodes"].getArray())
                if ((int) n["id"] == 150)
                    placeholder = n;

            expect (placeholder.isObject());
            expectEquals (placeholder["type"].toString(), juce::String ("NonExistentNodeType"));
            expect ((double) placeholder["secretSetting"] == 0.25, "the element's own keys come back");

            auto again = makeGraph();
            expect (again->loadGraphFromVar (juce::JSON::parse (json::toString (saved)), false, nullptr));
            expectEquals (textOf (*again), json::toString (saved));
        }

        beginTest ("A connection naming a missing node fails the load with the missing-endpoint line");
        {
            auto g = makeGraph();
            g->addNode ("Input", "In", {});
            auto document = g->saveGraphToJSON();
            auto* link = new juce::DynamicObject();
            link->setProperty ("$$type$$", "connection");
            link->setProperty ("sourceNodeId", 1);
            link->setProperty ("sourceChannel", 0);
            link->setProperty ("destNodeId", 4242);
            link->setProperty ("destChannel", 0);
            document["connections"].getArray()->add (juce::var (link));

            auto loaded = makeGraph();
            CapturingLogger log;
            expect (! loaded->loadGraphFromVar (document, false, nullptr));
            expect (log.hasLineStartingWith ("GraphSerializer::loadGraphFromValueTree - ERROR: Missing connection endpoint 1:0 -> 4242:0"));
            expect (! loaded->isInBatchOperation(), "the batch of the load is ended");
        }

        beginTest ("A visual-to-visual link does not stop a render-clone load");
        {
            PlainVisualNodeFactory visuals;
            auto g = makeGraphWithVisualNodes (visuals);
            const auto input = g->addNode ("Input", "In", {});
            const auto output = g->addNode ("Output", "Out", {});
            const auto note = g->addNode ("StickyNote", "Note", {});
            const auto arrow = g->addNode ("Arrow", "Arrow", {});
            expect (g->connectNodes (input, 0, output, 0, -1));
            expect (g->connectNodes (note, 0, arrow, 0, -1), "visual nodes link to each other");
            expect (! g->connectNodes (note, 0, output, 1, -1), "a visual node never links to an audio node");

            const auto document = g->saveGraphToJSON();

            auto clone = makeGraphWithVisualNodes (visuals);
            expect (clone->getGraphSerializer().loadGraphFromVar (document, true, nullptr), "the clone loads");
            expectEquals ((int) clone->getConnections().size(), 1, "only the audio link is in the clone");
            expectEquals (clone->getNodeRegistry().getNodeCount(), 2, "the visual nodes are left out");

            auto full = makeGraphWithVisualNodes (visuals);
            expect (full->loadGraphFromVar (document, false, nullptr));
            expectEquals ((int) full->getConnections().size(), 2);
        }

        beginTest ("A plain object without $$type$$ is refused by the loader and read by the tolerant conversion");
        {
            auto loaded = makeGraph();
            const juce::var plain (new juce::DynamicObject());
            plain.getDynamicObject()->setProperty ("nodes", juce::Array<juce::var>());
            expect (! loaded->loadGraphFromVar (plain, false, nullptr));
            expect (GraphSerializer::fromJsonVar ("graph", plain).isValid());
            expect (! plain.getDynamicObject()->hasProperty ("$$type$$"), "the caller's object is not changed");
        }
    }
};

/** The one JSON text writer. */
class JsonTextWriterTests : public SorvelUnitTest
{
public:
    JsonTextWriterTests() : SorvelUnitTest ("JSON Text Writer", "Serialization") {}

    void runTest() override
    {
        beginTest ("Numbers, strings and control characters are written as the table says");

        struct Case { const char* name; juce::var value; const char* expected; };
        const Case cases[] = {
            { "one third",            1.0 / 3.0,                                        "0.333333333333333" },
            { "a whole double",       2.0,                                              "2.0" },
            { "a half",               0.5,                                              "0.5" },
            { "a large double",       1.5e7,                                            "1.5e7" },
            { "NaN",                  std::numeric_limits<double>::quiet_NaN(),         "null" },
            { "an int",               42,                                               "42" },
            { "e acute as raw UTF-8", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")), "\"\xc3\xa9\"" },
            { "bell",                 juce::String::charToString (7),                   "\"\\u0007\"" },
            { "quote, backslash, tab", juce::String ("\"\\\t"),                         "\"\\\"\\\\\\t\"" },
            { "void",                 juce::var(),                                      "null" },
        };

        for (auto& k : cases)
            expectEquals (json::toString (k.value), juce::String (juce::CharPointer_UTF8 (k.expected)), k.name);

        beginTest ("Objects and arrays in the three spacings");
        auto* o = new juce::DynamicObject();
        o->setProperty ("a", 1);
        o->setProperty ("b", juce::Array<juce::var> { 1, 2 });
        const juce::var v (o);
        expectEquals (json::toString (v, json::Spacing::none), juce::String ("{\"a\":1,\"b\":[1,2]}"));
        expectEquals (json::toString (v, json::Spacing::singleLine), juce::String ("{\"a\": 1, \"b\": [1, 2]}"));
        expectEquals (json::toString (v), juce::String ("{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    1,\r\n    2\r\n  ]\r\n}"));
    }
};

static GraphDocumentTests graphDocumentTests;
static JsonTextWriterTests jsonTextWriterTests;

} // namespace sorvel::tests
