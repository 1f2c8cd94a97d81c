#include "TestHelpers/SorvelUnitTest.h"
#include "PluginManagerTestFixture.h"
#include <sorvel_core/utils/AppDataFolders.h>

namespace sorvel::tests
{

class PluginManagerPathTests : public SorvelUnitTest
{
public:
    PluginManagerPathTests() : SorvelUnitTest ("PluginManager Path Tests", "PluginScanning") {}

    void runTest() override
    {
        beginTest ("Scan path checks: existing readable folders and plug-in files pass, refused segments fail");
        {
            ScopedTestFolder folder ("PluginManagerPathCheck");

            if (folder.get().getFullPathName().toLowerCase().contains ("/tmp/"))
            {
                markSkipped ("Scan path checks", "the test sandbox lies under a \"tmp\" folder, which the check refuses");
            }
            else
            {
                auto make = [&folder] (const juce::String& relative, bool asFolder)
                {
                    auto f = folder.child (relative);
                    f.getParentDirectory().createDirectory();
                    asFolder ? (void) f.createDirectory() : (void) f.replaceWithText ("x");
                    return f;
                };

                struct PathCase { juce::File file; bool expected; const char* why; };
                const PathCase cases[] {
                    { make ("plugins", true), true, "an existing folder" },
                    { folder.child ("missing"), false, "a missing path" },
                    { make ("tmp/inner", true), false, "a tmp segment" },
                    { make ("System/inner", true), false, "a system segment, any letter case" },
                    { make ("notes.txt", false), false, "a file without a plug-in extension" },
                    { make ("Gain.vst3", false), true, "a .vst3 file" },
                    { make ("Unit.component", false), true, "a .component file" },
                    { make ("tmp", true), true, "a refused name with no separator after it" },
                };

                for (auto& c : cases)
                    expect (PluginManager::validateScanPath (c.file) == c.expected, c.why);
            }
        }

        beginTest ("Paths of another platform: drive and network paths are foreign, rooted and relative ones are not");
        {
            struct ForeignCase { const char* path; bool expected; };
            const ForeignCase cases[] {
                { "C:/x.vst3", true }, { "c:\\Plug\\X.vst3", true }, { "\\\\srv\\x", true },
                { "/usr/lib/vst3/x.vst3", false }, { "rel/x.vst3", false }, { "", false }, { "  /x.vst3  ", false },
            };

            for (auto& c : cases)
                expect (PluginManager::isForeignPlatformPath (c.path) == c.expected, c.path);
        }

        beginTest ("Default folders are the Linux VST3 folders, then VST3 and VST in the user's application-data folder");
        {
            SandboxedPluginManager pm ("PluginManagerPathDefaults");
            const auto defaults = pm->getDefaultPluginPath();
            const auto appData = getUserAppDataFolder();

            expectEquals (defaults.getNumPaths(), 5);
            expectEquals (defaults[0].getFullPathName(), juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3").getFullPathName());
            expectEquals (defaults[1].getFullPathName(), juce::File ("/usr/lib/vst3").getFullPathName());
            expectEquals (defaults[2].getFullPathName(), juce::File ("/usr/local/lib/vst3").getFullPathName());
            expectEquals (defaults[3].getFullPathName(), appData.getChildFile ("VST3").getFullPathName());
            expectEquals (defaults[4].getFullPathName(), appData.getChildFile ("VST").getFullPathName());
            expectEquals (getAppDataFolder().getParentDirectory().getFullPathName(), appData.getFullPathName(), "the product folder sits inside it");
        }

        beginTest ("Custom folders are kept in their file and read back by the next manager");
        {
            SandboxedPluginManager pm ("PluginManagerPathCustom");
            const auto a = pm.folder.child ("A"), b = pm.folder.child ("B;C");
            a.createDirectory();
            b.createDirectory();

            pm->addPluginDirectory (a);
            pm->addPluginDirectory (a);
            pm->addPluginDirectory (b);
            pm->addPluginDirectory (pm.folder.child ("missing"));
            pm->addPluginDirectory (juce::File ("/"));

            const auto file = pm.product().getChildFile ("custom_plugin_paths.txt");
            expectEquals (file.loadFileAsString(), a.getFullPathName() + ";\"" + b.getFullPathName() + "\"",
                          "one line, a path with ';' quoted, no duplicates, no missing or root folder");

            pm.restart();
            expectEquals (pm->getCustomPluginPaths().getNumPaths(), 2);
            expectEquals (pm->getCustomPluginPaths()[1].getFullPathName(), b.getFullPathName());

            pm->removePluginDirectory (pm.folder.child ("unknown"));
            expectEquals (pm->getCustomPluginPaths().getNumPaths(), 2);
            pm->removePluginDirectory (a);
            pm->removePluginDirectory (b);
            expect (file.existsAsFile() && file.loadFileAsString().isEmpty(), "an empty list writes an empty file");
        }

        beginTest ("Two list saves within a second: one write now, the second list in a trailing write after the window");
        {
            auto now = std::make_shared<std::atomic<juce::int64>> (100000);
            SandboxedPluginManager pm ("PluginManagerPathSave", [now] { return now->load(); });
            const auto listFile = pm.product().getChildFile ("PluginList.xml");

            auto addType = [&pm] (const juce::String& name)
            {
                juce::PluginDescription d;
                d.name = name;
                d.pluginFormatName = "VST3";
                d.fileOrIdentifier = "/plugins/" + name + ".vst3";
                pm->getKnownPluginList().addType (d);
            };

            addType ("First");
            pm->savePluginList();
            expect (listFile.loadFileAsString().contains ("First"), "the first save writes");

            *now += 400;
            addType ("Second");
            pm->savePluginList();
            expect (! listFile.loadFileAsString().contains ("Second"), "the second save inside the second is deferred");
            expect (pm->hasPendingPluginListSave());

            *now += 599;
            pm->flushDuePluginListSave();
            expect (! listFile.loadFileAsString().contains ("Second"), "not due before the window has passed");

            *now += 1;
            pm->flushDuePluginListSave();
            expect (listFile.loadFileAsString().contains ("Second"), "written once the window has passed");
            expect (! pm->hasPendingPluginListSave());

            *now += 10;
            addType ("Third");
            pm->savePluginList();
            pm.restart ([now] { return now->load(); });
            expectEquals (pm->getNumKnownPlugins(), 3, "a pending write is made at shutdown and read back");
        }

        beginTest ("Scanning our test VST3 registers it; the next manager knows it from its list file");
        {
            const auto bundle = testGainBundle();

            if (! bundle.isDirectory())
            {
                markSkipped ("Scanning our test VST3", "SorvelTestGain.vst3 was not built at " + bundle.getFullPathName());
            }
            else
            {
                SandboxedPluginManager pm ("PluginManagerPathScan");
                RecordingScanListener listener;
                pm->addListener (&listener);

                expect (pm->scanSinglePlugin (bundle.getFullPathName()));
                expect (listener.take() == juce::StringArray { "started", "completed", "listChanged" });
                expect (! pm->isBlacklisted (bundle.getFullPathName()));

                const auto found = pm->findKnownPlugin ({}, "sorveltestgain");
                expectEquals (found.name, juce::String ("SorvelTestGain"));
                expectEquals (found.manufacturerName, juce::String ("SorvelTest"));
                expectEquals (found.pluginFormatName, juce::String ("VST3"));
                pm->removeListener (&listener);

                pm.restart();
                expectEquals (pm->findKnownPlugin (found.createIdentifierString(), {}).name, found.name,
                              "the end of a scan is always written");
            }
        }
    }
};

static PluginManagerPathTests pluginManagerPathTests;

} // namespace sorvel::tests
