#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/NodeTestHelpers.h"

#include <sorvel_core/utils/ValueTreeJsonCodec.h>

namespace sorvel::tests
{
using SorvelNodes::SorvelNode;

namespace
{
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}

const juce::String marker ("__sorvel_custom_json__:");
} // namespace

class SorvelNodeCustomDataTests : public SorvelUnitTest
{
public:
    SorvelNodeCustomDataTests() : SorvelUnitTest ("SorvelNode Custom Data", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("A new node's custom data is an empty object");
        {
            TestableNode node (0x5001);
            auto data = node.getCustomData();
            expect (data.getDynamicObject() != nullptr);
            expectEquals (data.getDynamicObject()->getProperties().size(), 0);
            expect (node.getCustomData ("missing").isVoid(), "a missing key is void, not an empty text");
        }

        beginTest ("Per-key writes notify only when the value changes");
        {
            TestableNode node (0x5002);
            TestListener listener;
            ScopedNodeListener attach (node, listener);

            node.setCustomData ("color", "#FF0000");
            node.setCustomData ("color", "#FF0000");
            expectEquals (listener.customDataChangedCount, 1);
            expectEquals (node.getCustomData ("color").toString(), juce::String ("#FF0000"));

            node.setCustomData (makeObject ({ { "a", 1 } }));
            node.setCustomData (node.getCustomData());
            expectEquals (listener.customDataChangedCount, 3, "whole-value writes always notify");
        }

        beginTest ("A key written to non-object custom data turns it into an object holding the key");
        {
            TestableNode node (0x5003);
            node.setCustomData (juce::var ("not an object"));
            expect (node.getCustomData ("anyKey").isVoid());

            node.setCustomData ("myKey", "myValue");
            expect (node.getCustomData().getDynamicObject() != nullptr);
            expectEquals (node.getCustomData().getDynamicObject()->getProperties().size(), 1);
            expectEquals (node.getCustomData ("myKey").toString(), juce::String ("myValue"));
        }

        beginTest ("Stored form: marker plus JSON without the type marker, and back");
        {
            auto value = makeObject ({ { "name", "test" }, { "count", 5 }, { "$$type$$", "SomeType" },
                                       { "nested", makeObject ({ { "inner", juce::Array<juce::var> { 1, 2 } } }) } });
            auto stored = SorvelNode::serializeCustomDataForStorage (value);

            expect (stored.isString());
            expect (stored.toString().startsWith (marker));
            expect (! stored.toString().contains ("$$type$$"));

            auto restored = SorvelNode::deserializeCustomDataFromStorage (stored);
            expect (restored.getDynamicObject() != nullptr);
            expectEquals (restored["name"].toString(), juce::String ("test"));
            expectEquals ((int) restored["count"], 5);
            expectEquals (restored["nested"]["inner"].size(), 2);
            expect (! restored.getDynamicObject()->hasProperty ("$$type$$"));
        }

        beginTest ("Stored forms of every kind of value");
        {
            struct Case { juce::var value; bool marked; };
            const Case cases[] = {
                { makeObject ({}), true },
                { juce::Array<juce::var> { 1, "two", 3.0 }, true },
                { 42, false },
                { true, false },
                { "plain", false },
                { juce::var(), false },
            };

            for (auto& c : cases)
            {
                auto stored = SorvelNode::serializeCustomDataForStorage (c.value);

                if (c.marked)
                    expect (stored.isString() && stored.toString().startsWith (marker), c.value.toString());
                else
                    expect (stored.equalsWithSameType (c.value), "kept as it is: " + c.value.toString());

                auto back = SorvelNode::deserializeCustomDataFromStorage (stored);
                expect (c.marked ? juce::JSON::toString (back) == juce::JSON::toString (c.value)
                                 : back.equalsWithSameType (c.value), c.value.toString());
            }

            const auto emptyStored = SorvelNode::serializeCustomDataForStorage (makeObject ({})).toString();
            expectEquals (emptyStored.removeCharacters (" \n\r"), marker + "{}");
        }

        beginTest ("A malformed marked text is kept as it is");
        {
            const juce::String broken = marker + "{invalid json}";
            expectEquals (SorvelNode::deserializeCustomDataFromStorage (broken).toString(), broken);

            TestableNode node (0x5004);
            auto tree = node.saveState();
            tree.setProperty ("customData", broken, nullptr);
            expect (node.loadState (tree));
            expectEquals (node.getCustomData().toString(), broken);
        }

        beginTest ("A marked text nested 200,000 levels deep is kept as it is, without exhausting the stack");
        {
            const auto hostile = marker + juce::String::repeatedString ("[", 200000);
            expectEquals (SorvelNode::deserializeCustomDataFromStorage (hostile).toString(), hostile);

            TestableNode node (0x5005);
            auto tree = node.saveState();
            tree.setProperty ("customData", hostile, nullptr);
            expect (node.loadState (tree));
            expectEquals (node.getCustomData().toString().length(), hostile.length());
        }

        beginTest ("An object handed over directly only loses its type marker");
        {
            auto value = makeObject ({ { "directKey", "directValue" }, { "$$type$$", "ShouldBeStripped" } });
            auto result = SorvelNode::deserializeCustomDataFromStorage (value);
            expect (result.getDynamicObject() != nullptr);
            expect (result.getDynamicObject()->hasProperty ("directKey"));
            expect (! result.getDynamicObject()->hasProperty ("$$type$$"));
        }

        beginTest ("Custom data survives saveState and loadState into another node");
        {
            TestableNode a (0x5007);
            a.setCustomData (makeObject ({ { "name", "outer" }, { "fontSize", 14 },
                                           { "nested", makeObject ({ { "innerKey", "innerValue" } }) } }));
            TestableNode b (0x5008);
            expect (b.loadState (a.saveState()));
            expectEquals (b.getCustomData ("fontSize").toString(), juce::String ("14"));
            expectEquals (b.getCustomData ("nested")["innerKey"].toString(), juce::String ("innerValue"));
        }

        beginTest ("getCustomDataCopy is deep: changing the copy never changes the node");
        {
            TestableNode node (0x5009);
            node.setCustomData (makeObject ({ { "count", 5 },
                                              { "strokes", juce::Array<juce::var> { makeObject ({ { "x", 1 } }), makeObject ({ { "x", 3 } }) } } }));

            auto copy = node.getCustomDataCopy();
            expect (copy != nullptr);
            copy->setProperty ("count", 999);
            copy->getProperty ("strokes").getArray()->add (makeObject ({ { "x", 99 } }));
            copy->getProperty ("strokes")[0].getDynamicObject()->setProperty ("x", 1000);

            expectEquals ((int) node.getCustomData ("count"), 5);
            expectEquals (node.getCustomData ("strokes").size(), 2);
            expectEquals ((int) node.getCustomData ("strokes")[0]["x"], 1);

            node.setCustomData (juce::var (12));
            expect (node.getCustomDataCopy() != nullptr, "never null, also for non-object custom data");
        }
    }
};

class SorvelNodeListenerTests : public SorvelUnitTest
{
public:
    SorvelNodeListenerTests() : SorvelUnitTest ("SorvelNode Listener System", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("Each setter reaches exactly its own callback with the node that changed");
        {
            struct Case { const char* name; std::function<void (SorvelNode&)> change; };
            const Case cases[] = {
                { "position", [] (SorvelNode& n) { n.setPosition ({ 50, 50 }); } },
                { "size", [] (SorvelNode& n) { n.setSize ({ 200, 100 }); } },
                { "selection", [] (SorvelNode& n) { n.setSelected (true); } },
                { "displayName", [] (SorvelNode& n) { n.setDisplayName ("Changed"); } },
                { "customData", [] (SorvelNode& n) { n.setCustomData ("test", "value"); } },
                { "zOrder", [] (SorvelNode& n) { n.setZOrder (5); } },
            };

            for (auto& c : cases)
            {
                TestableNode node (0x6001);
                TestListener listener;
                ScopedNodeListener attach (node, listener);
                c.change (node);
                expectEquals (listener.calls.joinIntoString (","), juce::String (c.name));
                expect (listener.lastNode == &node);
            }
        }

        beginTest ("Listeners are called in registration order and each only once");
        {
            TestableNode node (0x6002);
            juce::StringArray order;

            struct Named : SorvelNode::Listener
            {
                Named (juce::StringArray& o, const char* n) : out (o), name (n) {}
                void nodeSelectionChanged (SorvelNode*) override { out.add (name); }
                juce::StringArray& out;
                const char* name;
            };

            Named first (order, "first"), second (order, "second"), third (order, "third");
            node.addListener (&first);
            node.addListener (&second);
            node.addListener (&third);
            node.addListener (&second);
            node.addListener (nullptr);

            node.setSelected (true);
            expectEquals (order.joinIntoString (","), juce::String ("first,second,third"));

            node.removeListener (&first);
            node.removeListener (&second);
            node.removeListener (&third);
        }

        beginTest ("A listener may remove others during a callback; a removed listener is not called");
        {
            TestableNode node (0x6003);

            struct Remover : SorvelNode::Listener
            {
                SorvelNode::Listener* victim = nullptr;
                SorvelNode::Listener* added = nullptr;
                void nodeZOrderChanged (SorvelNode* n) override
                {
                    n->removeListener (victim);
                    n->removeListener (this);
                    n->addListener (added);
                }
            };

            TestListener victim, latecomer;
            Remover remover;
            remover.victim = &victim;
            remover.added = &latecomer;

            node.addListener (&remover);
            node.addListener (&victim);
            node.setZOrder (3);

            expectEquals (victim.zOrderChangedCount, 0);
            expectEquals (latecomer.zOrderChangedCount, 0, "listeners added during a round are not called in it");

            node.setZOrder (4);
            expectEquals (latecomer.zOrderChangedCount, 1);
            node.removeListener (&latecomer);
        }

        beginTest ("Removing a listener that was never added changes nothing");
        {
            TestableNode node (0x6004);
            TestListener attached, stranger;
            ScopedNodeListener attach (node, attached);

            node.removeListener (&stranger);
            node.setPosition ({ 1, 1 });
            expectEquals (attached.positionChangedCount, 1);
            expectEquals (stranger.total(), 0);
        }
    }
};

class SorvelNodeEdgeCasesTests : public SorvelUnitTest
{
public:
    SorvelNodeEdgeCasesTests() : SorvelUnitTest ("SorvelNode Edge Cases", "Nodes/Base") {}

    void runTest() override
    {
        beginTest ("Property codec: arrays of objects encode as marked texts and decode back");
        {
            juce::Array<juce::var> array { makeObject ({ { "a", 1 } }), makeObject ({ { "b", "two" } }) };
            auto encoded = encodeValueForProperty (array);

            expect (encoded.toString().startsWith ("__sorvel_json_array__:"));
            expect (encoded.toString().contains ("__sorvel_json_object__:"), "elements are encoded first");

            juce::ValueTree tree ("Node");
            tree.setProperty ("list", encoded, nullptr);
            decodeValueTreeJsonProperties (tree);

            auto decoded = tree.getProperty ("list");
            expectEquals (decoded.size(), 2);
            expectEquals ((int) decoded[0]["a"], 1);
            expectEquals (decoded[1]["b"].toString(), juce::String ("two"));
        }

        beginTest ("Property codec: plain, encoded and malformed values");
        {
            struct Case { juce::var input; juce::var expectedEncoded; };
            const Case encodeCases[] = {
                { juce::var(), juce::String() },
                { 42, 42 },
                { 2.5, 2.5 },
                { true, true },
                { "plain text", "plain text" },
                { "{\"looks\":\"like json\"}", "{\"looks\":\"like json\"}" },
                { "__sorvel_json_object__:{}", "__sorvel_json_object__:{}" },
            };

            for (auto& c : encodeCases)
                expect (encodeValueForProperty (c.input).equalsWithSameType (c.expectedEncoded), c.input.toString());

            expect (decodePropertyValue ("{\"looks\":\"like json\"}").isString(), "unmarked JSON is never touched");
            expect (decodePropertyValue ("__SORVEL_JSON_ARRAY__:[1,2]").isArray(), "markers ignore letter case");
            expect (decodePropertyValue ("__sorvel_json_object__:{").isString(), "malformed JSON stays a text");

            auto emptyBinary = decodePropertyValue ("__sorvel_binary__:");
            expect (emptyBinary.isBinaryData() && emptyBinary.getBinaryData()->getSize() == 0);

            juce::MemoryBlock bytes ("\x01\x02\x03\xff", 4);
            auto binary = decodePropertyValue (encodeValueForProperty (bytes));
            expect (binary.isBinaryData() && *binary.getBinaryData() == bytes);

            auto custom = decodePropertyValue ("__sorvel_custom_json__:{\"inner\":\"__sorvel_json_array__:[1]\"}");
            expect (custom["inner"].isString(), "the custom marker's payload is returned as parsed");
        }

        beginTest ("Property codec: decoding stops 64 levels deep");
        {
            // A marked text inside k nested arrays sits at level k.
            auto nestedText = [] (int levels)
            {
                juce::var value ("__sorvel_json_array__:[1]");
                for (int i = 0; i < levels; ++i)
                    value = juce::Array<juce::var> { value };
                return value;
            };

            auto innermost = [] (juce::var value, int levels)
            {
                for (int i = 0; i < levels; ++i)
                    value = value[0];
                return value;
            };

            auto shallow = nestedText (63);
            decodeMarkedValuesInPlace (shallow, 0);
            expect (innermost (shallow, 63).isArray(), "level 63 is decoded");

            auto deep = nestedText (70);
            decodeMarkedValuesInPlace (deep, 0);
            expect (innermost (deep, 70).isString(), "below level 64 values stay encoded");
        }

        beginTest ("Property codec: payloads nested too deep or too long are refused before parsing and reported");
        {
            const juce::String arrayMarker ("__sorvel_json_array__:");
            auto brackets = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };

            struct Case { juce::String text; const char* refusal; };
            const Case cases[] = {
                { brackets (256), "" },
                { brackets (257), "nested deeper than 256 levels" },
                { juce::String::repeatedString ("[", 200000), "nested deeper than 256 levels" },
                { juce::String::repeatedString ("{\"a\":", 300) + "1" + juce::String::repeatedString ("}", 300), "nested deeper than 256 levels" },
                { "[\"" + juce::String::repeatedString ("[{", 1000) + "\\\"]\"]", "" },
                { "[\"" + juce::String::repeatedString ("a", codeclimits::maxJsonTextLength) + "\"]", "longer than" },
            };
            for (auto& c : cases)
            {
                const auto label = c.text.substring (0, 24) + "... (" + juce::String (c.text.length()) + " chars)";
                juce::var parsed;
                const auto result = parseJsonWithLimits (c.text, parsed);
                if (juce::String (c.refusal).isEmpty())
                {
                    expect (result.wasOk() && parsed.isArray(), label + ": " + result.getErrorMessage());
                    continue;
                }

                expect (result.failed() && result.getErrorMessage().contains (c.refusal), label + ": " + result.getErrorMessage());
                expect (decodePropertyValue (arrayMarker + c.text).toString() == arrayMarker + c.text, label + " stays a text");

                juce::ValueTree state ("Node");
                state.setProperty ("history", arrayMarker + c.text, nullptr);
                juce::ValueTree child ("Child");
                child.setProperty ("list", "__sorvel_json_array__:[1,2]", nullptr);
                state.appendChild (child, nullptr);

                const auto loaded = decodeValueTreeJsonProperties (state);
                expect (loaded.failed() && loaded.getErrorMessage().contains ("\"history\"")
                        && loaded.getErrorMessage().contains (c.refusal), label + ": " + loaded.getErrorMessage());
                expect (state.getProperty ("history").toString() == arrayMarker + c.text, "the refused payload loses nothing");
                expectEquals (state.getChild (0).getProperty ("list").size(), 2, "the other properties still decode");

                juce::ValueTree arraysOnly ("Node");
                arraysOnly.setProperty ("history", arrayMarker + c.text, nullptr);
                expect (decodeArrayProperties (arraysOnly).failed(), label + ": the array-only walk reports it too");
            }

            juce::ValueTree plain ("Node");
            plain.setProperty ("list", "__sorvel_json_array__:[1,2]", nullptr);
            plain.setProperty ("broken", "__sorvel_json_object__:{", nullptr);
            expect (decodeValueTreeJsonProperties (plain).wasOk(), "malformed JSON is kept as text, not a refused payload");
        }

        beginTest ("detachedVarCopy gives an independent deep copy");
        {
            auto original = makeObject ({ { "list", juce::Array<juce::var> { 1, 2 } } });
            auto copy = detachedVarCopy (original);
            copy["list"].getArray()->add (3);
            expectEquals (original["list"].size(), 2);
            expect (detachedVarCopy (juce::var()).isVoid());
        }
    }
};

static SorvelNodeCustomDataTests sorvelNodeCustomDataTests;
static SorvelNodeListenerTests sorvelNodeListenerTests;
static SorvelNodeEdgeCasesTests sorvelNodeEdgeCasesTests;

} // namespace sorvel::tests
