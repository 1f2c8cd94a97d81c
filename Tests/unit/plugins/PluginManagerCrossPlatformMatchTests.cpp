#include "TestHelpers/SorvelUnitTest.h"
#include "PluginManagerTestFixture.h"
#include <sorvel_engine_bridge/Models/PluginManager/PluginIdentifierRules.h>

namespace sorvel::tests
{

class PluginManagerCrossPlatformMatchTests : public SorvelUnitTest
{
public:
    PluginManagerCrossPlatformMatchTests() : SorvelUnitTest ("PluginManager Cross-Platform Match Tests", "PluginScanning") {}

    void runTest() override
    {
        SandboxedPluginManager pm ("PluginManagerCrossPlatform");
        auto& list = pm->getKnownPluginList();

        auto add = [&list] (const char* name, const char* maker, const char* format, const char* file, int uid)
        {
            juce::PluginDescription d;
            d.name = name;
            d.manufacturerName = maker;
            d.pluginFormatName = format;
            d.fileOrIdentifier = file;
            d.uniqueId = d.deprecatedUid = uid;
            list.addType (d);
            return d;
        };

        // List order matters: the VST and AudioUnit copies come first.
        const auto compVst = add ("Comp", "Maker", "VST", "/p/Comp.so", 1);
        const auto compAu = add ("Comp", "MAKER", "AudioUnit", "AudioUnit:Comp", 2);
        const auto compVst3 = add ("Comp", "maker", "VST3", "/p/Comp.vst3", 3);
        const auto eqA = add ("EQ", "Maker A", "VST3", "/p/EqA.vst3", 4);
        add ("EQ", "Maker B", "VST3", "/p/EqB.vst3", 5);
        const auto unnamed = add ("", "Maker", "VST3", "/p/Unnamed.vst3", 6);

        struct MatchCase { const char* title; juce::String identifier, name; juce::String expectedFile; };
        const MatchCase cases[] {
            { "an exact identifier wins over a name match", compAu.createIdentifierString(), "Comp", "AudioUnit:Comp" },
            { "by name, ignoring case: VST3 before VST and AudioUnit", "VST3-Unknown-0-0", "cOMP", "/p/Comp.vst3" },
            { "two makers for one name: no guess", {}, "EQ", {} },
            { "an empty name matches nothing", "VST3-Unknown-0-0", {}, {} },
            { "an unknown name matches nothing", {}, "Nothing", {} },
            { "an exact identifier of a nameless type", unnamed.createIdentifierString(), {}, "/p/Unnamed.vst3" },
        };

        for (auto& c : cases)
        {
            beginTest (juce::String ("findKnownPlugin: ") + c.title);
            expectEquals (pm->findKnownPlugin (c.identifier, c.name).fileOrIdentifier, c.expectedFile);
            expectEquals (pm->findByIdentifierOrName (c.identifier, c.name).fileOrIdentifier, c.expectedFile,
                          "the older name answers the same");
        }

        juce::ignoreUnused (compVst, compVst3, eqA);

        beginTest ("Identifiers and file paths are told apart on the text alone");
        {
            struct ClassCase { const char* text; int expected; };
            const ClassCase cases2[] {
                { "AudioUnit:aufx,Comp,Mkr", 1 }, { "C:\\Plug\\X.vst3", 0 }, { "/usr/lib/vst3/X.vst3", 0 },
                { "~/x.vst3", 0 }, { "https://example.org/plug", 1 }, { "folder/Plug", 0 }, { "Plug.vst3", 0 },
                { "Plug.SO", 0 }, { "JustAName", 1 },
            };

            for (auto& c : cases2)
                expectEquals (classifyPluginIdentifier (c.text), c.expected, c.text);
        }

        beginTest ("Descriptions: refused plug-ins, channel limits, other platforms and missing files fail");
        {
            auto description = [] (const char* name, const char* maker, const juce::String& file, int ins = 2, int outs = 2)
            {
                juce::PluginDescription d;
                d.name = name;
                d.manufacturerName = maker;
                d.pluginFormatName = "VST3";
                d.fileOrIdentifier = file;
                d.numInputChannels = ins;
                d.numOutputChannels = outs;
                return d;
            };

            const auto existing = pm.folder.child ("Exists.vst3");
            existing.createDirectory();

            struct ValidCase { juce::PluginDescription d; bool expected; const char* why; };
            const ValidCase cases3[] {
                { description ("Plug", "Maker", existing.getFullPathName()), true, "an existing file" },
                { description ("Plug", "Maker", existing.getFullPathName(), 32, 32), true, "32 channels" },
                { description ("Plug", "Maker", existing.getFullPathName(), 33, 2), false, "33 inputs" },
                { description ("Plug", "Maker", existing.getFullPathName(), 0, -1), false, "negative outputs" },
                { description ("", "Maker", existing.getFullPathName()), false, "no name" },
                { description ("FreqAnalyst Pro", "Flux Audio", existing.getFullPathName()), false, "a refused plug-in" },
                { description ("bittersweet", "FLUX", existing.getFullPathName()), false, "refused in any letter case" },
                { description ("FabFilter Pro-Q 3", "FabFilter", existing.getFullPathName()), true, "not refused" },
                { description ("Plug", "Maker", "C:\\Plug\\X.vst3"), false, "another platform's path" },
                { description ("Plug", "Maker", pm.folder.child ("Gone.vst3").getFullPathName()), false, "a missing file" },
                { description ("Plug", "Maker", "AudioUnit:aufx,Plug,Mkr"), true, "an identifier needs no file" },
            };

            for (auto& c : cases3)
                expect (PluginManager::validatePlugin (c.d) == c.expected, c.why);

            auto noFormat = description ("Plug", "Maker", existing.getFullPathName());
            noFormat.pluginFormatName = {};
            expect (! PluginManager::validatePlugin (noFormat));
        }

        beginTest ("Categories: each once, sorted, with Uncategorized always present");
        {
            SandboxedPluginManager empty ("PluginManagerCrossPlatformEmpty");
            expect (empty->getPluginCategories() == juce::StringArray { "Uncategorized" });

            expect (pm->getPluginCategories() == juce::StringArray { "Uncategorized" }, "none of the types has a category");
            expectEquals (pm->getPluginsInCategory ("Uncategorized").size(), list.getNumTypes());
        }
    }
};

static PluginManagerCrossPlatformMatchTests pluginManagerCrossPlatformMatchTests;

} // namespace sorvel::tests
