#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/ValueTreeJsonConverter.h>

namespace sorvel::tests
{
namespace
{
    /** A chain of d trees, each the only child of the one above. */
    juce::ValueTree createDeepTree (int depth, const juce::String& prefix)
    {
        juce::ValueTree root { juce::Identifier (prefix) };
        root.setProperty ("level", 0, nullptr);
        root.setProperty ("data", "root", nullptr);

        auto deepest = root;
        for (int i = 1; i < depth; ++i)
        {
            juce::ValueTree next { juce::Identifier (prefix + juce::String (i)) };
            next.setProperty ("level", i, nullptr);
            next.setProperty ("data", "level_" + juce::String (i), nullptr);
            deepest.appendChild (next, nullptr);
            deepest = next;
        }
        return root;
    }
}

/** The converter refuses trees deeper than its limit without exhausting the stack. */
class DepthLimitProtectionTests : public SorvelUnitTest
{
public:
    DepthLimitProtectionTests() : SorvelUnitTest ("Depth Limit Protection", "Serialization") {}

    void runTest() override
    {
        beginTest ("Normal depth (10 levels) should convert successfully");
        {
            const auto json = valueTreeToJsonVar (createDeepTree (10, "NormalDepth"), 128);
            expect (! json.isVoid(), "Normal depth should produce valid JSON");
            expect (json.isObject(), "Result should be object");
            const auto back = jsonVarToValueTree (json, 128);
            expect (back.isValid(), "Should convert back to ValueTree");
            expect (! valueTreeToJsonVar (back, 128).isVoid(), "Round-tripped tree should still serialize");
            expectEquals ((int) back.getProperty ("level"), 0, "Root level should be preserved");
        }

        beginTest ("Deep valid depth (15 levels) should convert successfully");
        {
            const auto json = valueTreeToJsonVar (createDeepTree (15, "DeepValid"), 128);
            expect (! json.isVoid(), "Deep valid nesting should produce valid JSON");
            expect (json.isObject(), "Result should be object");
            const auto back = jsonVarToValueTree (json, 128);
            expect (back.isValid(), "Should convert back to ValueTree");
            const auto again = valueTreeToJsonVar (back, 128);
            expect (! again.isVoid(), "Round-tripped deep tree should still serialize");
            expect (again.isObject(), "Round-tripped result should remain an object");
        }

        beginTest ("Excessive depth (200 levels) should be rejected safely");
        expect (valueTreeToJsonVar (createDeepTree (200, "Excessive"), 128).isVoid(), "Excessive depth should return void");
        logMessage ("Depth limit protected against 200-level tree (no crash)");

        beginTest ("Pathological depth (1000 levels) should be rejected without stack overflow");
        expect (valueTreeToJsonVar (createDeepTree (1000, "Pathological"), 128).isVoid(), "Pathological depth should return void");
        logMessage ("Depth limit protected against 1000-level tree (no stack overflow)");

        beginTest ("A 100000-level JSON document is refused before any tree is built");
        {
            juce::var v;
            {
                auto* innermost = new juce::DynamicObject();
                innermost->setProperty ("$$type$$", "Deep");
                v = juce::var (innermost);
            }
            for (int i = 0; i < 100000; ++i)
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("$$type$$", "Deep");
                o->setProperty ("Deep", v);
                v = juce::var (o);
            }
            expect (! jsonVarToValueTree (v, 128).isValid());

            // Release the chain one level at a time: the var destructor would recurse once per level.
            while (auto* o = v.getDynamicObject())
            {
                auto inner = o->getProperty ("Deep");
                o->removeProperty ("Deep");
                v = inner;
            }
        }
    }
};

static DepthLimitProtectionTests depthLimitProtectionTests;

} // namespace sorvel::tests
