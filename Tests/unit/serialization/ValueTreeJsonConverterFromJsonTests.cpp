#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

namespace sorvel::tests
{
namespace
{
    /** An object from key/value pairs, in order. */
    juce::var obj (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();
        for (auto& [k, v] : members)
            o->setProperty (k, v);
        return juce::var (o);
    }
}

/** The JSON-to-tree direction of the converter on values built in memory. */
class ValueTreeJsonConverterFromJsonTests : public SorvelUnitTest
{
public:
    ValueTreeJsonConverterFromJsonTests() : SorvelUnitTest ("ValueTreeJsonConverter fromJson", "Serialization") {}

    void runTest() override
    {
        auto convert = [] (const juce::var& v) { return ValueTreeJsonConverter::fromJson (v, 128); };

        beginTest ("Rejects JSON without $$type$$");
        expect (! convert (obj ({ { "x", 42 } })).isValid());

        beginTest ("Creates tree with correct type from $$type$$");
        {
            const auto t = convert (obj ({ { "$$type$$", "MyNode" }, { "x", 42 } }));
            expect (t.isValid());
            expect (t.hasType ("MyNode"));
            expect (t.getProperty ("x").isInt() && (int) t.getProperty ("x") == 42);
            expect (! t.hasProperty ("$$type$$"));
        }

        beginTest ("Nested object becomes child tree");
        {
            const auto t = convert (obj ({ { "$$type$$", "Parent" }, { "Child", obj ({ { "$$type$$", "Child" }, { "val", 99 } }) } }));
            expect (t.isValid() && t.hasType ("Parent"));
            expectEquals (t.getNumChildren(), 1);
            expect (t.getChild (0).hasType ("Child"));
            expectEquals ((int) t.getChild (0).getProperty ("val"), 99);
        }

        beginTest ("Array of objects becomes multiple children");
        {
            juce::Array<juce::var> items;
            for (int i = 0; i < 3; ++i)
                items.add (obj ({ { "$$type$$", "Item" }, { "index", i } }));
            const auto t = convert (obj ({ { "$$type$$", "Parent" }, { "Item", items } }));
            expect (t.isValid());
            expectEquals (t.getNumChildren(), 3);
            for (int i = 0; i < t.getNumChildren(); ++i)
            {
                expect (t.getChild (i).hasType ("Item"));
                expectEquals ((int) t.getChild (i).getProperty ("index"), i);
            }
        }

        beginTest ("Binary envelope is decoded to MemoryBlock");
        {
            const auto envelope = ValueTreeJsonConverter::encodeBinaryValueAsJson (juce::MemoryBlock (64, true));
            const auto t = convert (obj ({ { "$$type$$", "BinNode" }, { "data", envelope } }));
            expect (t.isValid() && t.hasProperty ("data"));
            expect (t.getProperty ("data").isBinaryData());
            auto* block = t.getProperty ("data").getBinaryData();
            expect (block != nullptr);
            if (block != nullptr)
                expectEquals ((int) block->getSize(), 64);
        }

        beginTest ("Binary envelopes whose size disagrees lose the property; size -1 is accepted");
        {
            auto envelope = ValueTreeJsonConverter::encodeBinaryValueAsJson (juce::MemoryBlock (12, true));
            envelope.getDynamicObject()->setProperty ("size", 10);
            expect (! convert (obj ({ { "$$type$$", "BinNode" }, { "data", envelope } })).hasProperty ("data"));
            envelope.getDynamicObject()->setProperty ("size", -1);
            expect (convert (obj ({ { "$$type$$", "BinNode" }, { "data", envelope } })).getProperty ("data").isBinaryData());
        }

        beginTest ("Primitive array stored as encoded property");
        {
            const auto t = convert (obj ({ { "$$type$$", "ArrNode" }, { "items", juce::Array<juce::var> { 1, 2, 3 } } }));
            expect (t.isValid() && t.hasProperty ("items"));
            expect (t.getProperty ("items").toString().startsWith (codecmarkers::jsonArray));
            const auto decoded = decodeArrayMarker (t.getProperty ("items"));
            expect (decoded.isArray());
            if (auto* a = decoded.getArray())
                expectEquals (a->size(), 3);
        }

        beginTest ("PARAMETERS container creates PARAM children from inner objects WITHOUT $$type$$");
        {
            const auto t = convert (obj ({ { "$$type$$", "MyNode" },
                                           { "PARAMETERS", obj ({ { "$$type$$", "PARAMETERS" },
                                                                  { "gain", obj ({ { "value", 0.5 } }) },
                                                                  { "mix", obj ({ { "value", 1.0 } }) } }) } }));
            expect (t.isValid() && t.hasType ("MyNode"));
            const auto params = t.getChildWithName ("PARAMETERS");
            expect (params.isValid());
            expectEquals (params.getNumChildren(), 2);
            bool sawGain = false, sawMix = false;
            for (const auto& p : params)
            {
                expect (p.hasType ("PARAM"));
                const auto id = p.getProperty ("id").toString();
                if (id == "gain") { expect ((double) p.getProperty ("value") == 0.5); sawGain = true; }
                if (id == "mix")  { expect ((double) p.getProperty ("value") == 1.0); sawMix = true; }
            }
            expect (sawGain);
            expect (sawMix);
        }

        beginTest ("PARAM array format creates PARAM children");
        {
            juce::Array<juce::var> list { obj ({ { "$$type$$", "PARAM" }, { "id", "gain" }, { "value", 0.5 } }),
                                          obj ({ { "$$type$$", "PARAM" }, { "id", "mix" }, { "value", 1.0 } }) };
            const auto t = convert (obj ({ { "$$type$$", "MyNode" }, { "PARAMETERS", obj ({ { "$$type$$", "PARAMETERS" }, { "PARAM", list } }) } }));
            expect (t.isValid());
            const auto params = t.getChildWithName ("PARAMETERS");
            expect (params.isValid());
            expectEquals (params.getNumChildren(), 2);
            for (const auto& p : params)
                expect (p.hasType ("PARAM"));
        }

        beginTest ("customData object is re-wrapped with prefix");
        {
            const auto t = convert (obj ({ { "$$type$$", "CustomNode" }, { "customData", obj ({ { "color", "red" } }) } }));
            expect (t.isValid() && t.hasProperty ("customData"));
            expect (t.getProperty ("customData").toString().startsWith ("__sorvel_custom_json__:"));
        }

        beginTest ("Keys that are no property names are escaped and come back");
        {
            const auto t = convert (obj ({ { "$$type$$", "Keys" }, { "a b", 1 } }));
            expect (t.hasProperty ("__k_612062"));
            expect (t.hasProperty ("$$origKeys$$"));
            const auto back = ValueTreeJsonConverter::toJson (t, 128);
            expect (back.getDynamicObject()->hasProperty ("a b"));
            expect (! back.getDynamicObject()->hasProperty ("$$origKeys$$"));
        }

        beginTest ("Depth limit returns invalid tree");
        {
            auto chain = [] (int innermost)
            {
                juce::var v = obj ({ { "$$type$$", juce::String ("Level" + juce::String (innermost)) } });
                for (int n = innermost - 1; n >= 0; --n)
                {
                    auto* o = new juce::DynamicObject();
                    o->setProperty ("$$type$$", "Level" + juce::String (n));
                    o->setProperty (juce::Identifier ("Level" + juce::String (n + 1)), v);
                    v = juce::var (o);
                }
                return v;
            };
            expect (! convert (chain (130)).isValid());
            // 128 nested objects are read; the 129th puts its marker one level too deep.
            expect (convert (chain (127)).isValid());
            expect (! convert (chain (128)).isValid());
            expect (! ValueTreeJsonConverter::fromJson (chain (1), -1).isValid());
        }
    }
};

static ValueTreeJsonConverterFromJsonTests valueTreeJsonConverterFromJsonTests;

} // namespace sorvel::tests
