#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <limits>

namespace sorvel::tests
{

/** Trees through both directions of the converter. */
class ValueTreeJsonConverterRoundTripTests : public SorvelUnitTest
{
public:
    ValueTreeJsonConverterRoundTripTests() : SorvelUnitTest ("ValueTreeJsonConverter RoundTrip", "Serialization") {}

    void runTest() override
    {
        auto roundTrip = [] (const juce::ValueTree& t)
        {
            return ValueTreeJsonConverter::fromJson (ValueTreeJsonConverter::toJson (t, 128), 128);
        };

        beginTest ("Simple tree round-trips");
        {
            juce::ValueTree t ("SimpleNode");
            t.setProperty ("name", "hello", nullptr);
            t.setProperty ("count", 42, nullptr);
            t.setProperty ("ratio", 3.14, nullptr);
            t.setProperty ("enabled", true, nullptr);
            const auto r = roundTrip (t);
            expect (r.isValid(), "Restored tree should be valid");
            expect (r.hasType ("SimpleNode"), "Type should match");
            expect (r.getProperty ("name").toString() == "hello");
            expect ((int) r.getProperty ("count") == 42);
            expect ((double) r.getProperty ("ratio") == 3.14);
            expect ((bool) r.getProperty ("enabled"));
        }

        beginTest ("Nested tree with multiple children round-trips");
        {
            juce::ValueTree t ("Graph");
            for (int i = 0; i < 5; ++i)
            {
                juce::ValueTree c ("Node");
                c.setProperty ("id", i, nullptr);
                c.setProperty ("type", "Gain" + juce::String (i), nullptr);
                t.appendChild (c, nullptr);
            }
            const auto r = roundTrip (t);
            expect (r.isValid(), "Restored tree should be valid");
            expect (r.hasType ("Graph"), "Type should match");
            expectEquals (r.getNumChildren(), 5, "Should have 5 children");
            for (int j = 0; j < r.getNumChildren(); ++j)
            {
                expect (r.getChild (j).hasType ("Node"), "Child should be Node type");
                expectEquals ((int) r.getChild (j).getProperty ("id"), j, "id should match");
                expect (r.getChild (j).getProperty ("type").toString() == "Gain" + juce::String (j));
            }
        }

        beginTest ("Binary data round-trips");
        {
            juce::MemoryBlock source (256);
            for (int i = 0; i < 256; ++i)
                source[(size_t) i] = (char) i;
            juce::ValueTree t ("BinaryNode");
            t.setProperty ("payload", source, nullptr);
            const auto r = roundTrip (t);
            expect (r.isValid(), "Restored tree should be valid");
            expect (r.hasProperty ("payload"), "Should have payload property");
            expect (r.getProperty ("payload").isBinaryData(), "Restored property should be binary");
            auto* block = r.getProperty ("payload").getBinaryData();
            expect (block != nullptr, "Binary block should not be null");
            if (block != nullptr)
            {
                expectEquals ((int) block->getSize(), 256, "Block size should be 256");
                expect (*block == source, "Block content should match exactly");
            }
        }

        beginTest ("Parameters round-trip through APVTS format");
        {
            juce::ValueTree t ("MyNode"), params ("PARAMETERS");
            for (int j = 0; j < 5; ++j)
            {
                juce::ValueTree p ("PARAM");
                p.setProperty ("id", "param" + juce::String (j), nullptr);
                p.setProperty ("value", (double) ((float) j * 0.2f), nullptr);
                params.appendChild (p, nullptr);
            }
            t.appendChild (params, nullptr);
            const auto r = roundTrip (t);
            expect (r.isValid(), "Restored tree should be valid");
            juce::ValueTree found;
            for (auto* name : { "PARAMETERS", "Parameters", "parameters" })
                if (! found.isValid())
                    found = r.getChildWithName (name);
            expect (found.isValid(), "PARAMETERS child should exist");
            expectEquals (found.getNumChildren(), 5, "Should have 5 PARAM children");
            for (const auto& p : found)
            {
                expect (p.hasType ("PARAM"), "Child should be PARAM type");
                expect (p.hasProperty ("id"), "PARAM should have id");
                expect (p.hasProperty ("value"), "PARAM should have value");
            }
        }

        beginTest ("Idempotent: toJson(fromJson(toJson(tree))) == toJson(tree)");
        {
            juce::ValueTree t ("IdempotentTest"), sub ("SubChild");
            t.setProperty ("name", "test", nullptr);
            t.setProperty ("value", 42, nullptr);
            sub.setProperty ("data", "inner", nullptr);
            t.appendChild (sub, nullptr);
            const auto first = ValueTreeJsonConverter::toJson (t, 128);
            const auto second = ValueTreeJsonConverter::toJson (ValueTreeJsonConverter::fromJson (first, 128), 128);
            expectEquals (json::toString (second), json::toString (first), "toJson output should be identical after round-trip");
        }

        beginTest ("Mixed children of different types - counts preserved");
        {
            juce::ValueTree t ("Parent");
            const char* types[] = { "TypeA", "TypeB", "TypeA" };
            for (int i = 0; i < 3; ++i)
            {
                juce::ValueTree c (types[i]);
                c.setProperty ("index", i, nullptr);
                t.appendChild (c, nullptr);
            }
            const auto r = roundTrip (t);
            expect (r.isValid(), "Restored tree should be valid");
            expectEquals (r.getNumChildren(), 3, "Should have 3 children total");
            int a = 0, b = 0;
            for (const auto& c : r)
            {
                a += c.hasType ("TypeA") ? 1 : 0;
                b += c.hasType ("TypeB") ? 1 : 0;
            }
            expectEquals (a, 2, "Should have 2 TypeA children");
            expectEquals (b, 1, "Should have 1 TypeB child");
        }

        beginTest ("NaN becomes void on round-trip (JSON limitation)");
        {
            juce::ValueTree t ("NanNode");
            t.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
            expect (roundTrip (t).isValid(), "Tree with NaN should still produce valid tree on round-trip");

            // Through text the value is null, so the property comes back void.
            const auto text = json::toString (ValueTreeJsonConverter::toJson (t, 128));
            const auto back = ValueTreeJsonConverter::fromJson (juce::JSON::parse (text), 128);
            expect (back.isValid() && back.getProperty ("value").isVoid());
        }
    }
};

static ValueTreeJsonConverterRoundTripTests valueTreeJsonConverterRoundTripTests;

} // namespace sorvel::tests
