#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

namespace sorvel::tests
{

/** The tree-to-JSON direction of the converter: markers, properties, child layout, envelopes, depth, stored texts, parameters. */
class ValueTreeJsonConverterToJsonTests : public SorvelUnitTest
{
public:
    ValueTreeJsonConverterToJsonTests() : SorvelUnitTest ("ValueTreeJsonConverter toJson", "Serialization") {}

    void runTest() override
    {
        auto convert = [] (const juce::ValueTree& t) { return ValueTreeJsonConverter::toJson (t, 128); };

        beginTest ("Empty tree emits $$type$$");
        {
            const auto r = convert (juce::ValueTree ("MyNode"));
            expect (r.isObject());
            expect (r["$$type$$"].toString() == "MyNode");
            expectEquals (r.getDynamicObject()->getProperties().size(), 1);
        }

        beginTest ("Properties are preserved");
        {
            juce::ValueTree t ("Props");
            t.setProperty ("name", "hello", nullptr);
            t.setProperty ("count", 42, nullptr);
            t.setProperty ("enabled", true, nullptr);
            const auto r = convert (t);
            expect (r.isObject());
            expect (r["$$type$$"].toString() == "Props");
            expect (r["name"].toString() == "hello");
            expect (r["count"].isInt() && (int) r["count"] == 42);
            expect (r["enabled"].isBool() && (bool) r["enabled"]);
        }

        beginTest ("Single child is direct property");
        {
            juce::ValueTree t ("Root"), c ("Child");
            c.setProperty ("val", 1, nullptr);
            t.appendChild (c, nullptr);
            const auto r = convert (t);
            expect (r.isObject());
            expect (r.getDynamicObject()->hasProperty ("Child"));
            expect (r["Child"].isObject());
            expect (r["Child"]["$$type$$"].toString() == "Child");
            expect ((int) r["Child"]["val"] == 1);
        }

        beginTest ("Multiple children of same type become array");
        {
            juce::ValueTree t ("Root");
            for (int i = 0; i < 3; ++i)
            {
                juce::ValueTree c ("Item");
                c.setProperty ("index", i, nullptr);
                t.appendChild (c, nullptr);
            }
            const auto r = convert (t);
            expect (r.isObject());
            expect (r.getDynamicObject()->hasProperty ("Item"));
            expect (r["Item"].isArray());
            if (auto* items = r["Item"].getArray())
            {
                expectEquals (items->size(), 3);
                for (int j = 0; j < items->size(); ++j)
                {
                    expect ((*items)[j]["$$type$$"].toString() == "Item");
                    expectEquals ((int) (*items)[j]["index"], j);
                }
            }
        }

        beginTest ("Binary data uses envelope");
        {
            juce::ValueTree t ("BinTest");
            juce::MemoryBlock zeros (16, true);
            t.setProperty ("data", zeros, nullptr);
            const auto r = convert (t);
            expect (r.isObject());
            expect (r.getDynamicObject()->hasProperty ("data"));
            expect (ValueTreeJsonConverter::isBinaryEnvelope (r["data"]));
            expectEquals ((int) r["data"]["size"], 16);
        }

        beginTest ("Depth limit returns void");
        {
            // Depths 0..128 convert; one level more does not.
            auto chain = [] (int levels)
            {
                juce::ValueTree root ("Level0"), deepest = root;
                for (int j = 1; j < levels; ++j)
                {
                    juce::ValueTree next ("Level" + juce::String (j));
                    deepest.appendChild (next, nullptr);
                    deepest = next;
                }
                return root;
            };
            expect (ValueTreeJsonConverter::toJson (chain (131), 128).isVoid());
            expect (ValueTreeJsonConverter::toJson (chain (130), 128).isVoid());
            expect (ValueTreeJsonConverter::toJson (chain (129), 128).isObject());
        }

        beginTest ("Array properties are decoded from XML storage format");
        {
            juce::ValueTree t ("ArrayTest");
            t.setProperty ("items", encodeArrayValue (juce::var (juce::Array<juce::var> { 1, 2, 3 })), nullptr);
            expect (t.getProperty ("items").toString().startsWith (codecmarkers::jsonArray));
            const auto r = convert (t);
            expect (r.isObject());
            expect (r["items"].isArray());
            if (auto* items = r["items"].getArray())
            {
                expectEquals (items->size(), 3);
                for (int i = 0; i < items->size(); ++i)
                    expect ((*items)[i].isInt() && (int) (*items)[i] == i + 1);
            }
        }

        beginTest ("Encoded object properties are decoded from XML storage format");
        {
            auto* inner = new juce::DynamicObject();
            inner->setProperty ("key", "value");
            auto text = json::toString (juce::var (inner));
            juce::ValueTree t ("ObjTest");
            t.setProperty ("metadata", juce::String (codecmarkers::jsonObject) + (text.isEmpty() ? "{}" : text), nullptr);
            const auto r = convert (t);
            expect (r.isObject());
            expect (r["metadata"].isObject());
            expect (r["metadata"]["key"].toString() == "value");
        }

        beginTest ("customData is decoded from __sorvel_custom_json__ prefix");
        {
            juce::ValueTree t ("CustomTest");
            t.setProperty ("customData", juce::String (codecmarkers::customJson) + "{\"foo\":\"bar\",\"num\":42}", nullptr);
            const auto r = convert (t);
            expect (r.isObject());
            expect (r["customData"].isObject());
            expect (r["customData"]["foo"].toString() == "bar");
            expect (r["customData"]["num"].isInt() && (int) r["customData"]["num"] == 42);
        }

        beginTest ("Parameters use canonical PARAM array format");
        {
            juce::ValueTree t ("MyNode"), params ("PARAMETERS"), gain ("PARAM"), mix ("PARAM");
            gain.setProperty ("id", "gain", nullptr);
            gain.setProperty ("value", 0.5, nullptr);
            mix.setProperty ("id", "mix", nullptr);
            mix.setProperty ("value", 1.0, nullptr);
            params.appendChild (gain, nullptr);
            params.appendChild (mix, nullptr);
            t.appendChild (params, nullptr);
            const auto r = convert (t);
            expect (r.isObject());
            expect (r.getDynamicObject()->hasProperty ("PARAMETERS"));
            expect (r["PARAMETERS"].isObject());
            expect (r["PARAMETERS"]["$$type$$"].toString() == "PARAMETERS");
            expect (r["PARAMETERS"].getDynamicObject()->hasProperty ("gain"));
            expect (r["PARAMETERS"]["gain"].isObject());
            expect (r["PARAMETERS"].getDynamicObject()->hasProperty ("mix"));
            // The marker is the last key, after the parameters.
            expect (json::toString (r["PARAMETERS"], json::Spacing::none)
                    == "{\"gain\":{\"value\":0.5},\"mix\":{\"value\":1.0},\"$$type$$\":\"PARAMETERS\"}");
        }

        beginTest ("Children ordering within same type is preserved");
        {
            juce::ValueTree t ("Root");
            for (int k = 0; k < 5; ++k)
            {
                juce::ValueTree c ("Item");
                c.setProperty ("index", k, nullptr);
                t.appendChild (c, nullptr);
            }
            const auto r = convert (t);
            expect (r["Item"].isArray());
            if (auto* items = r["Item"].getArray())
            {
                expectEquals (items->size(), 5);
                for (int k = 0; k < items->size(); ++k)
                    expectEquals ((int) (*items)[k]["index"], k);
            }
        }

        beginTest ("Child types are written in code-point order, after the properties");
        {
            juce::ValueTree t ("Root");
            t.setProperty ("p", 1, nullptr);
            t.appendChild (juce::ValueTree ("TypeB"), nullptr);
            t.appendChild (juce::ValueTree ("TypeA"), nullptr);
            expectEquals (json::toString (convert (t), json::Spacing::none),
                          juce::String ("{\"$$type$$\":\"Root\",\"p\":1,\"TypeA\":{\"$$type$$\":\"TypeA\"},\"TypeB\":{\"$$type$$\":\"TypeB\"}}"));
        }
    }
};

static ValueTreeJsonConverterToJsonTests valueTreeJsonConverterToJsonTests;

} // namespace sorvel::tests
