#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "SettingsKeySnapshot.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/Debug.h>
#include <sorvel_core/utils/Settings.h>
#include <sorvel_core/utils/SettingsDefaults.h>
#include <sorvel_core/utils/SettingsStoreImpl.h>
#include <librarian_app_shell/LibrarianSettingsStore.h>

namespace sorvel::tests
{

class DefaultSettingsStoreParityTests : public SorvelUnitTest
{
public:
    DefaultSettingsStoreParityTests() : SorvelUnitTest ("DefaultSettingsStoreParity", "core") {}
    void runTest() override
    {
        using namespace SettingsDefaults;

        beginTest ("Frozen oracle == Settings path == DefaultSettingsStore == k* constants");
        {
            SettingsKeySnapshot snapshot (trackedKeys());
            app::SettingsStoreImpl settingsPath;
            checkDefaults (settingsPath, "Settings path: ");
            checkDefaults (DefaultSettingsStore::instance(), "DefaultSettingsStore: ");

            expectEquals (juce::String (kDefaultFilenameTemplateKey), juce::String ("BatchProcessing.DefaultFilenameTemplate"));
            expectEquals (juce::String (kDefaultPathTemplateKey), juce::String ("BatchProcessing.DefaultPathTemplate"));
            expectEquals (juce::String (kQuickRenderSuffixKey), juce::String ("quickRenderSuffix"));
            expectEquals (juce::String (kSuppressLargeFileWarningsKey), juce::String ("AudioProcessing.SuppressLargeFileWarnings"));
            expectEquals (juce::String (kSuppressOverwriteWarningKey), juce::String ("suppressQuickRenderOverwriteWarning"));
            expectEquals (juce::String (kQuickRenderOverwriteKey), juce::String ("quickRenderOverwrite"));
            expectEquals (juce::String (kNodePaletteVisibleKey), juce::String ("UI.NodePaletteVisible"));
            expectEquals (juce::String (kCrashReportModeKey), juce::String ("crashReportMode"));
            expectEquals (juce::String (kAutoScanOnStartupKey), juce::String ("autoScanOnStartup"));
            expect (kAutoScanOnStartup);

            auto* file = settingsPath.getUserSettings();
            expect (file != nullptr, "the settings file is open");
            if (file != nullptr)
                expect (file->getBoolValue (kAutoScanOnStartupKey, true),
                        "Settings path: autoScanOnStartup cleared-key default vs frozen oracle");

            expect (Settings::getInstance().getBatchThreadCount() == juce::jmax (1, juce::SystemStats::getNumCpus() - 1));
            expectEquals (Settings::getInstance().getCacheMaxSizeMB(), 1024);
            expectEquals (Settings::getInstance().getGuiFileWarningThresholdPercent(), 15);
            expectEquals (Settings::getInstance().getToolbarTheme(), 1);
            expect (Settings::getInstance().getToolbarAnimationsEnabled());
        }

        beginTest ("CrashReportMode: set/get round-trip + unrecognized string falls back to Ask");
        {
            SettingsKeySnapshot snapshot (trackedKeys());
            app::SettingsStoreImpl store;

            for (auto mode : { CrashReportMode::Always, CrashReportMode::Never, CrashReportMode::Ask })
            {
                store.setCrashReportMode ((int) mode);
                expectEquals (store.getCrashReportMode(), (int) mode);
            }

            store.setCrashReportMode (7);
            expectEquals (storedText (kCrashReportModeKey), juce::String ("ask"), "any other number is stored as ask");

            for (auto* text : { "garbage-mode", "Always", "NEVER" })
            {
                snapshot.file->setValue (kCrashReportModeKey, text);
                expectEquals (store.getCrashReportMode(), (int) CrashReportMode::Ask,
                              juce::String ("unrecognized stored string falls back to Ask: ") + text);
            }
        }

        beginTest ("DefaultSettingsStore answers defaults and ignores every write");
        {
            auto& store = DefaultSettingsStore::instance();
            expect (&store == &DefaultSettingsStore::instance());
            expect (store.getUserSettings() == nullptr);
            expect (! store.isInitialized());
            expect (! store.saveSettings());

            store.setSuppressLargeFileWarnings (true);
            store.setSuppressOverwriteWarning (true);
            store.setWaveformColorMode (5);
            store.setConflictResolution (1);
            store.setCacheMaxSizeMB (2048);
            store.setAutoOpenOutputFolder (true);
            store.setGuiFileWarningThresholdPercent (22);
            store.setBatchThreadCount (8);
            store.setPresetDirectories ({ juce::File::getCurrentWorkingDirectory() });
            store.setSuggestionConfidenceLevel (3);
            store.setMarkerSensitivity (0.9);

            expect (! store.getSuppressLargeFileWarnings());
            expect (! store.getSuppressOverwriteWarning());
            expectEquals (store.getWaveformColorMode(), 0);
            expectEquals (store.getConflictResolution(), 0);
            expectEquals (store.getCacheMaxSizeMB(), 1024);
            expect (! store.getAutoOpenOutputFolder());
            expectEquals (store.getGuiFileWarningThresholdPercent(), 15);
            expectEquals (store.getBatchThreadCount(), 1);
            expect (store.getPresetDirectory() == juce::File());
            expect (store.getPresetDirectories().isEmpty());
            expect (! store.addPresetDirectory (juce::File::getCurrentWorkingDirectory()));
            expect (! store.removePresetDirectory ({}));
            expectEquals (store.getSuggestionConfidenceLevel(), 2);
            expectEquals (store.getMarkerSensitivity(), 0.5);
        }

        beginTest ("Setters clamp, getters keep hand-edited values, and the file is JUCE's XML properties form");
        {
            SettingsKeySnapshot snapshot (trackedKeys());
            auto& settings = Settings::getInstance();
            const int cpus = juce::jmax (1, juce::SystemStats::getNumCpus());

            struct IntCase { std::function<void (int)> set; std::function<int()> get; int argument, stored; const char* what; };
            const IntCase cases[] = {
                { [&] (int v) { settings.setCacheMaxSizeMB (v); },              [&] { return settings.getCacheMaxSizeMB(); },              50,    100,  "cache below 100" },
                { [&] (int v) { settings.setCacheMaxSizeMB (v); },              [&] { return settings.getCacheMaxSizeMB(); },              20000, 10240, "cache above 10240" },
                { [&] (int v) { settings.setGuiFileWarningThresholdPercent (v); }, [&] { return settings.getGuiFileWarningThresholdPercent(); }, 5,  10,   "threshold below 10" },
                { [&] (int v) { settings.setGuiFileWarningThresholdPercent (v); }, [&] { return settings.getGuiFileWarningThresholdPercent(); }, 40, 25,   "threshold above 25" },
                { [&] (int v) { settings.setWaveformColorMode (v); },           [&] { return settings.getWaveformColorMode(); },           9,     7,    "waveform mode above 7" },
                { [&] (int v) { settings.setNodeGraphTheme (v); },              [&] { return settings.getNodeGraphTheme(); },              -3,    0,    "theme below 0" },
                { [&] (int v) { settings.setEQTheme (v); },                     [&] { return settings.getEQTheme(); },                     4,     1,    "EQ theme above 1" },
                { [&] (int v) { settings.setConflictResolution (v); },          [&] { return settings.getConflictResolution(); },          5,     1,    "conflict above 1" },
                { [&] (int v) { settings.setBatchThreadCount (v); },            [&] { return settings.getBatchThreadCount(); },            0,     1,    "threads at 0" },
                { [&] (int v) { settings.setBatchThreadCount (v); },            [&] { return settings.getBatchThreadCount(); },            cpus + 5, cpus, "threads above the CPU count" },
            };

            for (auto& c : cases)
            {
                c.set (c.argument);
                expectEquals (c.get(), c.stored, c.what);
            }

            snapshot.file->setValue ("BatchProcessing.CacheMaxSizeMB", 5);
            expectEquals (settings.getCacheMaxSizeMB(), 5, "a hand-edited value is returned unclamped");
            snapshot.file->setValue ("BatchProcessing.ThreadCount", "abc");
            expectEquals (settings.getBatchThreadCount(), 1, "text without digits reads as 0, then the floor of 1");
            snapshot.file->setValue ("BatchProcessing.ConflictResolution", 2);
            expectEquals (settings.getConflictResolution(), 0, "only a stored 1 reads as overwrite");

            settings.setSuppressLargeFileWarnings (true);
            settings.setQuickRenderSuffix ("_done");

            auto fileOnDisk = snapshot.file->getFile();
            auto xml = juce::parseXML (fileOnDisk);
            expect (xml != nullptr && xml->hasTagName ("PROPERTIES"), fileOnDisk.getFullPathName());

            if (xml != nullptr)
            {
                expectEquals (valueAttribute (*xml, "quickRenderSuffix"), juce::String ("_done"));
                expectEquals (valueAttribute (*xml, "AudioProcessing.SuppressLargeFileWarnings"), juce::String ("1"));
                expectEquals (valueAttribute (*xml, "BatchProcessing.CacheMaxSizeMB"), juce::String ("5"));
            }
        }

        beginTest ("The settings file of a sandboxed run lies in <root>/settings");
        {
            auto file = Settings::getInstance().getUserSettings()->getFile();
            expect (file.getFileName() == "Sorvel.settings");

            if (shouldUseSandboxPath())
                expect (file == getAppDataRoot().getChildFile ("settings/Sorvel.settings"), file.getFullPathName());
        }

        beginTest ("An unwritable settings folder falls back to the root and says so");
        {
            ScopedTestFolder scratch ("SettingsFallback");
            auto blocker = scratch.folder.getChildFile ("not-a-folder");
            blocker.replaceWithText ("a file where the config folder should be");

            ScopedUnsandboxedEnvironment env (blocker);

            Debug::getInstance().clear();
            auto options = Settings::makeSettingsStorageOptions ("Tolvane");
            expect (options.getDefaultFile() == getAppDataRoot().getChildFile ("Tolvane.settings"),
                    options.getDefaultFile().getFullPathName());

            auto entries = Debug::getInstance().getEntries();
            expect (entries.size() == 1 && entries[0].level == 1 && entries[0].component == "Settings"
                    && entries[0].message.contains (blocker.getChildFile ("Tolvane/Tolvane.settings").getFullPathName())
                    && entries[0].message.contains ("using fallback"));
            expect (! getAppDataRoot().getChildFile ("Tolvane.settings").exists(), "the probe leaves no file behind");
        }

        librarianStore();
    }

private:
    void librarianStore()
    {
        beginTest ("LibrarianSettingsStore: its own file, round trips, clamps and crash-report words");
        {
            ScopedTestFolder folder ("LibrarianSettings");
            const auto file = folder.child ("librarian_settings.xml");
            {
                librarian::LibrarianSettingsStore store (file);
                expect (store.isInitialized() && store.getUserSettings() != nullptr && store.getUserSettings()->getFile() == file);
                checkDefaults (store, "LibrarianSettingsStore: ");
                expectEquals (store.getMarkerSensitivity(), 0.5);
                expectEquals (store.getSuggestionConfidenceLevel(), 2);
                expectEquals (store.getBatchThreadCount(), juce::jmax (juce::SystemStats::getNumCpus() - 1, 1));

                store.setWaveformColorMode (3);
                store.setConflictResolution (1);
                store.setAutoOpenOutputFolder (true);
                store.setGuiFileWarningThresholdPercent (20);
                store.setBatchThreadCount (juce::jmin (juce::SystemStats::getNumCpus(), 2));
                store.setDefaultFilenameTemplate ("TOLVANE_$filename");
                store.setDefaultPathTemplate ("TOLVANE/path");
                store.setQuickRenderSuffix ("_tolvane");
                store.setQuickRenderOverwrite (true);
                store.setCacheMaxSizeMB (20000);
                store.setMarkerSensitivity (1.5);
                store.setSuggestionConfidenceLevel (9);
                store.setCrashReportMode ((int) CrashReportMode::Never);
            }

            // A second store on the same file sees what the first saved.
            librarian::LibrarianSettingsStore store (file);
            expectEquals (store.getWaveformColorMode(), 3);
            expectEquals (store.getConflictResolution(), 1);
            expect (store.getAutoOpenOutputFolder());
            expectEquals (store.getGuiFileWarningThresholdPercent(), 20);
            expectEquals (store.getBatchThreadCount(), juce::jmin (juce::SystemStats::getNumCpus(), 2));
            expectEquals (store.getDefaultFilenameTemplate(), juce::String ("TOLVANE_$filename"));
            expectEquals (store.getDefaultPathTemplate(), juce::String ("TOLVANE/path"));
            expectEquals (store.getQuickRenderSuffix(), juce::String ("_tolvane"));
            expect (store.getQuickRenderOverwrite());
            expectEquals (store.getCacheMaxSizeMB(), 10240, "cache size clamps to 10240");
            expectEquals (store.getMarkerSensitivity(), 1.0, "sensitivity clamps to 1");
            expectEquals (store.getSuggestionConfidenceLevel(), 3);
            expectEquals (store.getCrashReportMode(), (int) CrashReportMode::Never);
            expectEquals (store.getUserSettings()->getValue ("librarian.markerSensitivity"), juce::String ("1"));

            struct Clamp { std::function<void()> write; std::function<double()> read; double expected; const char* what; };
            const Clamp clamps[] = {
                { [&] { store.setMarkerSensitivity (-0.2); },             [&] { return store.getMarkerSensitivity(); }, 0.0, "sensitivity below 0" },
                { [&] { store.setMarkerSensitivity (0.25); },             [&] { return store.getMarkerSensitivity(); }, 0.25, "sensitivity inside" },
                { [&] { store.setGuiFileWarningThresholdPercent (40); },  [&] { return (double) store.getGuiFileWarningThresholdPercent(); }, 25, "threshold above 25" },
                { [&] { store.setSuggestionConfidenceLevel (0); },        [&] { return (double) store.getSuggestionConfidenceLevel(); }, 1, "confidence below 1" },
                { [&] { store.setWaveformColorMode (-4); },               [&] { return (double) store.getWaveformColorMode(); }, 0, "colour mode below 0" },
                { [&] { store.setBatchThreadCount (0); },                 [&] { return (double) store.getBatchThreadCount(); }, 1, "threads at 0" },
                { [&] { store.setCacheMaxSizeMB (5); },                   [&] { return (double) store.getCacheMaxSizeMB(); }, 100, "cache below 100" },
            };
            for (auto& c : clamps)
            {
                c.write();
                expectEquals (c.read(), c.expected, c.what);
            }

            for (auto mode : { CrashReportMode::Always, CrashReportMode::Never, CrashReportMode::Ask })
            {
                store.setCrashReportMode ((int) mode);
                expectEquals (store.getCrashReportMode(), (int) mode);
            }
            for (auto* text : { "garbage-mode", "Always", "NEVER" })
            {
                store.getUserSettings()->setValue (SettingsDefaults::kCrashReportModeKey, text);
                expectEquals (store.getCrashReportMode(), (int) CrashReportMode::Ask, text);
            }
        }

        beginTest ("LibrarianSettingsStore: preset folders without repeats, kept as written, primary promoted on removal");
        {
            ScopedTestFolder folder ("LibrarianPresetDirs");
            const auto file = folder.child ("librarian_presetdirs.xml");
            const juce::File a ("/a/b"), c ("/c");
            {
                librarian::LibrarianSettingsStore store (file);
                expect (store.getPresetDirectories().isEmpty() && store.getPresetDirectory() == juce::File());
                expect (! store.getUserSettings()->containsKey ("Directories.PresetDirectories"), "reading does not create the key");

                store.setPresetDirectories ({ a, a, c });
                expect (store.getPresetDirectories() == juce::Array<juce::File> { a, c });
                auto xml = store.getUserSettings()->getXmlValue ("Directories.PresetDirectories");
                expect (xml != nullptr && xml->getNumChildElements() == 2
                        && xml->getChildElement (0)->getStringAttribute ("path") == "/a/b"
                        && xml->getChildElement (1)->getStringAttribute ("path") == "/c", "paths stored with forward slashes");

                expect (! store.addPresetDirectory (a), "a repeat is refused");
                expect (store.addPresetDirectory (juce::File ("/d")));
                expect (! store.addPresetDirectory (juce::File()), "an empty folder is not listed");
                expect (store.getPresetDirectory() == a);
                expect (store.removePresetDirectory (a));
                expect (! store.removePresetDirectory (a));
                store.setPresetDirectory (juce::File ("/d"));
            }

            librarian::LibrarianSettingsStore reopened (file);
            expect (reopened.getPresetDirectories() == juce::Array<juce::File> { juce::File ("/d"), c }, "persisted, /d made primary");
        }

        beginTest ("LibrarianSettingsStore: the default file is Tolvane.settings in the sandbox's settings folder");
        {
            librarian::LibrarianSettingsStore store;
            expect (store.getUserSettings() != nullptr);
            const auto file = store.getUserSettings()->getFile();
            expectEquals (file.getFileName(), juce::String ("Tolvane.settings"));
            if (shouldUseSandboxPath())
                expect (file == getAppDataRoot().getChildFile ("settings/Tolvane.settings"), file.getFullPathName());
        }
    }

    static juce::StringArray trackedKeys()
    {
        using namespace SettingsDefaults;
        return { kDefaultFilenameTemplateKey, kDefaultPathTemplateKey, kQuickRenderSuffixKey,
                 kSuppressLargeFileWarningsKey, kSuppressOverwriteWarningKey, kQuickRenderOverwriteKey,
                 kAutoScanOnStartupKey, kNodePaletteVisibleKey, kCrashReportModeKey,
                 "Appearance.WaveformColorMode", "Appearance.NodeGraphTheme", "Appearance.EQTheme",
                 "BatchProcessing.ConflictResolution", "BatchProcessing.CacheMaxSizeMB",
                 "AudioProcessing.GuiFileWarningThresholdPercent", "BatchProcessing.ThreadCount",
                 "Toolbar.Theme", "Toolbar.AnimationsEnabled" };
    }

    static bool shouldUseSandboxPath()
    {
        return juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {}).isNotEmpty();
    }

    static juce::String storedText (const char* key)
    {
        auto* file = Settings::getInstance().getUserSettings();
        return file != nullptr ? file->getValue (key) : juce::String();
    }

    static juce::String valueAttribute (const juce::XmlElement& root, const juce::String& key)
    {
        for (auto* value : root.getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == key)
                return value->getStringAttribute ("val");

        return "<missing>";
    }

    void checkDefaults (ISettingsStore& store, const juce::String& label)
    {
        expectEquals (store.getDefaultFilenameTemplate(), juce::String ("$filename"), label + "DefaultFilenameTemplate vs frozen oracle");
        expectEquals (store.getDefaultPathTemplate(), juce::String(), label + "DefaultPathTemplate vs frozen oracle");
        expectEquals (store.getQuickRenderSuffix(), juce::String ("_processed"), label + "QuickRenderSuffix vs frozen oracle");
        expect (! store.getSuppressLargeFileWarnings(), label + "SuppressLargeFileWarnings vs frozen oracle");
        expect (! store.getSuppressOverwriteWarning(), label + "SuppressOverwriteWarning vs frozen oracle");
        expect (! store.getQuickRenderOverwrite(), label + "QuickRenderOverwrite vs frozen oracle");
        expect (store.isNodePaletteVisible(), label + "NodePaletteVisible vs frozen oracle");
        expectEquals (store.getCrashReportMode(), (int) CrashReportMode::Ask, label + "CrashReportMode vs frozen oracle");
        expectEquals (store.getWaveformColorMode(), 0, label + "WaveformColorMode default");
        expectEquals (store.getConflictResolution(), 0, label + "ConflictResolution default");
        expectEquals (store.getCacheMaxSizeMB(), 1024, label + "CacheMaxSizeMB default");
        expectEquals (store.getGuiFileWarningThresholdPercent(), 15, label + "GuiFileWarningThresholdPercent default");
        expect (! store.getAutoOpenOutputFolder(), label + "AutoOpenOutputFolder default");
    }
};

static DefaultSettingsStoreParityTests defaultSettingsStoreParityTests;

} // namespace sorvel::tests
