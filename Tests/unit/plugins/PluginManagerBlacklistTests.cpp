#include "TestHelpers/SorvelUnitTest.h"
#include "PluginManagerTestFixture.h"

namespace sorvel::tests
{

class PluginManagerBlacklistTests : public SorvelUnitTest
{
public:
    PluginManagerBlacklistTests() : SorvelUnitTest ("PluginManager Blacklist Tests", "PluginScanning") {}

    void runTest() override
    {
        beginTest ("Adding an entry twice keeps one line; removing the last entry deletes the file");
        {
            SandboxedPluginManager pm ("PluginManagerBlacklist");
            const auto file = pm->getBlacklistFile();

            pm->addToBlacklist ("/fake/A.vst3");
            pm->addToBlacklist ("/fake/A.vst3");
            pm->addToBlacklist ({});

            expect (pm->isBlacklisted ("/fake/A.vst3"));
            expect (! pm->isBlacklisted ("/fake/a.vst3"), "entries compare exactly, letter case included");
            expectEquals (file.loadFileAsString(), juce::String ("/fake/A.vst3"));

            pm->addToBlacklist ("/fake/B.vst3");
            expectEquals (file.loadFileAsString(), juce::String ("/fake/A.vst3\r\n/fake/B.vst3"), "CR LF between lines, none after the last");

            pm.restart();
            expect (pm->isBlacklisted ("/fake/A.vst3") && pm->isBlacklisted ("/fake/B.vst3"), "read back after a restart");
            expectEquals (pm->getKnownPluginList().getBlacklistedFiles().size(), 2, "the framework list is merged with it");

            pm->removeFromBlacklist ("/fake/A.vst3");
            pm->removeFromBlacklist ("/fake/B.vst3");
            expect (! file.exists(), "an empty blacklist has no file");
            expect (! pm->isBlacklisted ("/fake/A.vst3"));
        }

        beginTest ("Rapid adds and removes: the framework's late change messages restore nothing");
        {
            SandboxedPluginManager pm ("PluginManagerBlacklistRapid");

            for (int i = 0; i < 5; ++i)
            {
                pm->addToBlacklist ("/fake/Rapid.vst3");
                waitForPluginCondition ([] { return false; }, 10);
                pm->removeFromBlacklist ("/fake/Rapid.vst3");
                waitForPluginCondition ([] { return false; }, 10);
            }

            // The change messages the framework list posted arrive now.
            auto deliverLateChangeMessages = [&pm]
            {
                for (int i = 0; i < 10; ++i)
                    pm->changeListenerCallback (&pm->getKnownPluginList());
            };

            deliverLateChangeMessages();
            expect (pm->getBlacklist().isEmpty(), "a removed entry stays removed: " + pm->getBlacklist().joinIntoString (","));
            expect (! pm->getBlacklistFile().exists());

            pm->addToBlacklist ("/fake/Kept.vst3");
            deliverLateChangeMessages();
            expect (pm->getBlacklist() == juce::StringArray { "/fake/Kept.vst3" }, "an added entry stays");

            pm->clearBlacklist();
            deliverLateChangeMessages();
            expect (pm->getBlacklist().isEmpty(), "a cleared list stays clear");
            expect (! pm->getBlacklistFile().exists());
        }

        beginTest ("A file named NewProject.vst3 is blacklisted without a scan; one named after the application is not");
        {
            SandboxedPluginManager pm ("PluginManagerBlacklistName");
            RecordingScanListener listener;
            pm->addListener (&listener);

            const auto problematic = pm.folder.child ("NEWPROJECT.vst3").getFullPathName();
            expect (! pm->scanSinglePlugin (problematic));
            expect (pm->isBlacklisted (problematic));
            expect (listener.take() == juce::StringArray { "failed:" + problematic + "|Known problematic plugin skipped" },
                    "reported, never started");

            expect (PluginManager::isKnownProblematicPlugin ("C:\\x\\newproject.VST3"));
            expect (! PluginManager::isKnownProblematicPlugin ("Sorvel.vst3"));
            expect (! PluginManager::isKnownProblematicPlugin ("AudioUnit:NewProject.vst3"), "identifiers are not file names");
            expect (! pm->isBlacklisted ("Sorvel.vst3"));
            pm->removeListener (&listener);
        }

        // What a restart does with the crash marker a dead scanner child left.
        struct MarkerCase { const char* title; const char* markerText; bool markerRemains; juce::StringArray blacklisted; };
        const MarkerCase markerCases[] {
            { "A crash marker from an earlier run blacklists its plug-in and is deleted",
              "plugin=/p/x.vst3\r\nformat=VST3\r\nreason=crash\r\ntimestampMs=1", false, { "/p/x.vst3" } },
            { "The later plug-in line of a marker wins", "  plugin=/p/old.vst3\r\nplugin=/p/new.vst3  \r\nreason=", false, { "/p/new.vst3" } },
            { "A crash marker without a plug-in line is left alone", "format=VST3\r\nreason=crash", true, {} },
        };

        for (auto& c : markerCases)
        {
            beginTest (c.title);
            SandboxedPluginManager pm ("PluginManagerBlacklistMarker");
            const auto marker = pm->getLastScanInfoFile();
            marker.getParentDirectory().createDirectory();
            marker.replaceWithText (c.markerText);

            pm.restart();
            expect (pm->getBlacklist() == c.blacklisted, pm->getBlacklist().joinIntoString (","));
            expect (marker.existsAsFile() == c.markerRemains, "the marker is consumed only when it named a plug-in");

            if (! c.markerRemains)
            {
                marker.replaceWithText (c.markerText);
                pm.restart();
                expect (pm->getBlacklist() == c.blacklisted, "a second marker for the same plug-in adds nothing");
            }
        }

        beginTest ("A hostile blacklist file is not read");
        {
            SandboxedPluginManager pm ("PluginManagerBlacklistHostile");
            const auto file = pm->getBlacklistFile();
            {
                juce::FileOutputStream out (file);
                const juce::String line ("/fake/Huge.vst3\r\n");
                for (int i = 0; i < 300000; ++i)
                    out << line;
            }

            pm.restart();
            expect (! pm->isBlacklisted ("/fake/Huge.vst3"), "a file above the size bound is not read");
            expect (file.getSiblingFile ("plugin_blacklist.txt.rejected").getSize() > 4 * 1024 * 1024, "but kept aside, not lost");
        }
    }
};

static PluginManagerBlacklistTests pluginManagerBlacklistTests;

} // namespace sorvel::tests
