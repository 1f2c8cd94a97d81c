#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "PluginManagerTestFixture.h"
#include <sorvel_engine_bridge/Models/PluginManager/PluginScanner.h>

namespace sorvel::tests
{

namespace
{
    /** A scan service that only records what it is asked. */
    struct StartupScanRecordingService : public IPluginScanService
    {
        int scansStarted = 0, listsLoaded = 0, cleared = 0;
        float progress = 0.0f;
        juce::Array<Listener*> listeners;

        void addListener (Listener* l) override                         { listeners.addIfNotAlreadyThere (l); }
        void removeListener (Listener* l) override                      { listeners.removeFirstMatchingValue (l); }
        bool startPluginScan (const juce::FileSearchPath&) override     { ++scansStarted; return true; }
        bool isScanInProgress() const override                          { return false; }
        float getScanProgress() const override                          { return progress; }
        juce::FileSearchPath getDefaultPluginPath() const override      { return {}; }
        juce::FileSearchPath getCustomPluginPaths() const override      { return {}; }
        void savePluginListTo (const juce::File&) override              {}
        void loadPluginListFrom (const juce::File&) override            { ++listsLoaded; }
        int getNumKnownPlugins() const override                         { return 0; }
        void clearKnownPlugins() override                               { ++cleared; }
    };

    struct StartupScanStatusListener : public PluginScanner::Listener
    {
        juce::StringArray texts;
        void scanProgressChanged (float, const juce::String& status) override { texts.add (status); }
    };
}

class PluginScannerSettingsInjectionTests : public SorvelUnitTest
{
public:
    PluginScannerSettingsInjectionTests() : SorvelUnitTest ("PluginScanner Settings Injection", "PluginScanning") {}

    void runTest() override
    {
        ScopedTestFolder folder ("PluginScannerSettings");

        beginTest ("autoScanOnStartup follows the injected store; true when absent or without settings");
        {
            struct Case { const char* file; int value; bool expected; };   // value -1: key absent
            const Case cases[] = { { "plugin_scanner_settings_off.xml", 0, false },
                                   { "plugin_scanner_settings_on.xml", 1, true },
                                   { "plugin_scanner_settings_absent.xml", -1, true } };

            for (auto& c : cases)
            {
                PluginSeamSettingsStore store (folder.child (c.file));
                if (c.value >= 0)
                    store.properties.setValue ("autoScanOnStartup", c.value == 1);
                StartupScanRecordingService service;
                PluginScanner scanner (service, store);
                expect (scanner.isAutoScanEnabled() == c.expected, c.file);
            }

            StartupScanRecordingService service;
            PluginScanner scanner (service, DefaultSettingsStore::instance());
            expect (scanner.isAutoScanEnabled(), "no user settings: on");
        }

        beginTest ("The start-up scan runs when the database is missing or 7 days old, not at 6 days nor when switched off");
        {
            struct Case { juce::String content; int ageDays; int autoScan; int expectedScans; int expectedLoads; };
            const Case cases[] = {
                { "<KNOWNPLUGINS/>", 6, -1, 0, 1 },
                { "<KNOWNPLUGINS/>", 7, -1, 1, 1 },
                { {}, 0, -1, 1, 0 },              // no database file
                { "<OTHER/>", 0, -1, 1, 1 },      // not a known-plug-in list
                { "KNOWNPLUGINS, but no XML", 0, -1, 1, 1 },
                { {}, 0, 0, 0, 0 },               // switched off
            };

            for (auto& c : cases)
            {
                PluginSeamSettingsStore store (folder.child ("startup.xml"));
                store.properties.clear();
                if (c.autoScan >= 0)
                    store.properties.setValue ("autoScanOnStartup", c.autoScan == 1);
                StartupScanRecordingService service;
                PluginScanner scanner (service, store);
                const auto database = scanner.getDatabaseFile();
                database.deleteFile();

                if (c.content.isNotEmpty())
                {
                    database.getParentDirectory().createDirectory();
                    database.replaceWithText (c.content);
                    database.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (c.ageDays) - juce::RelativeTime::minutes (1));
                }

                scanner.initialize (false);
                expectEquals (service.scansStarted, c.expectedScans, c.content + " " + juce::String (c.ageDays));
                expectEquals (service.listsLoaded, c.expectedLoads);

                scanner.initialize (false);
                expectEquals (service.scansStarted, c.expectedScans, "a second start-up call does nothing");
                database.deleteFile();
            }
        }

        beginTest ("A forced rescan forgets the list, deletes the database and scans");
        {
            PluginSeamSettingsStore store (folder.child ("forced.xml"));
            StartupScanRecordingService service;
            PluginScanner scanner (service, store);
            scanner.getDatabaseFile().getParentDirectory().createDirectory();
            scanner.getDatabaseFile().replaceWithText ("<KNOWNPLUGINS/>");
            scanner.initialize (false);
            expectEquals (service.scansStarted, 0);
            scanner.initialize (true);
            expectEquals (service.cleared, 1);
            expectEquals (service.scansStarted, 1);
            expect (! scanner.getDatabaseFile().exists());
        }

        beginTest ("Status texts follow the progress");
        {
            struct Case { float progress; const char* text; };
            const Case cases[] = { { 0.05f, "Initializing plugin scan..." }, { 0.5f, "Scanning plugins... 50%" },
                                   { 0.899f, "Scanning plugins... 89%" }, { 0.9f, "Finalizing plugin scan..." } };

            PluginSeamSettingsStore store (folder.child ("status.xml"));
            StartupScanRecordingService service;
            PluginScanner scanner (service, store);
            StartupScanStatusListener listener;
            scanner.addListener (&listener);
            scanner.pluginScanStarted();

            for (auto& c : cases)
            {
                service.progress = c.progress;
                scanner.timerCallback();
                expectEquals (scanner.getStatusText(), juce::String (c.text));
                expectEquals (listener.texts[listener.texts.size() - 1], juce::String (c.text));
            }

            scanner.pluginScanCompleted();
            expectEquals (scanner.getStatusText(), juce::String ("Plugin scan completed"));
            expect (! scanner.isStatusTimerRunning());
            scanner.removeListener (&listener);
        }

        beginTest ("A headless run starts the scan but no status timer");
        {
            for (const bool headless : { true, false })
            {
                ScopedEnvironment env ({ { "SORVEL_GUI_ONLY", headless ? nullptr : "1" },
                                         { "SORVEL_ENABLE_UI_TESTS", nullptr },
                                         { "SORVEL_HEADLESS", headless ? "1" : nullptr } });
                PluginSeamSettingsStore store (folder.child ("headless.xml"));
                StartupScanRecordingService service;
                PluginScanner scanner (service, store);
                scanner.getDatabaseFile().deleteFile();
                scanner.initialize (false);
                expectEquals (service.scansStarted, 1);
                expect (scanner.isStatusTimerRunning() == ! headless, headless ? "headless: no timer" : "GUI: timer");
            }
        }
    }
};

static PluginScannerSettingsInjectionTests pluginScannerSettingsInjectionTests;

} // namespace sorvel::tests
