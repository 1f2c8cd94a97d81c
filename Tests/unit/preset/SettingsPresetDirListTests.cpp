#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/core/SettingsKeySnapshot.h"
#include <sorvel_core/utils/Settings.h>
#include <sorvel_core/utils/SorvelAppServicesImpl.h>
#include <thread>

namespace sorvel::tests
{

class SettingsPresetDirListTests : public SorvelUnitTest
{
public:
    SettingsPresetDirListTests() : SorvelUnitTest ("Settings Preset Dir List", "preset") {}

    void runTest() override
    {
        auto& settings = Settings::getInstance();
        settings.ensureInitialised();
        ScopedEnvironment noOverride { { "SORVEL_TEST_PRESET_DIR", nullptr } };
        ScopedTestFolder scratch ("PresetDirList");

        auto makeDir = [&] (const juce::String& tag)
        {
            auto folder = scratch.folder.getChildFile (tag);
            folder.createDirectory();
            return folder;
        };

        beginTest ("(a) legacy PresetDirectory migrates in as the single primary entry (idempotent, no write)");
        {
            SettingsKeySnapshot keys (presetKeys());
            auto legacy = makeDir ("a_legacy");
            keys.file->setValue ("Directories.PresetDirectory", legacy.getFullPathName());

            for (int read = 0; read < 2; ++read)
            {
                auto list = settings.getPresetDirectories();
                expectEquals (list.size(), 1, "legacy value migrates to a single primary entry");
                expect (list[0] == legacy, "migrated primary == legacy dir");
            }

            expect (settings.getPresetDirectory() == legacy);
            expectEquals (keys.file->getValue ("Directories.PresetDirectory"), legacy.getFullPathName());
            expect (! keys.file->containsKey ("Directories.PresetDirectories"), "getter must not materialize the list key (no write-back)");
        }

        beginTest ("(b) add appends; removing primary promotes list[1]");
        {
            SettingsKeySnapshot keys (presetKeys());
            auto dirA = makeDir ("b_a"), dirB = makeDir ("b_b");
            settings.setPresetDirectories ({ dirA });

            expect (settings.addPresetDirectory (dirB), "adding a new dir returns true");
            expect (settings.getPresetDirectories() == juce::Array<juce::File> { dirA, dirB }, "order preserved: primary first");

            expect (settings.removePresetDirectory (dirA), "removing a present dir returns true");
            expect (settings.getPresetDirectories() == juce::Array<juce::File> { dirB }, "list[1] promoted to primary");
            expect (settings.getPresetDirectory() == dirB, "getPresetDirectory() follows promotion");
            expect (! settings.removePresetDirectory (dirA), "removing an absent dir returns false");

            expect (settings.removePresetDirectory (dirB));
            expect (settings.getPresetDirectories().isEmpty(), "removing the last entry stores an empty list");
        }

        beginTest ("(c) addPresetDirectory rejects duplicates, separator variants, empty and missing folders");
        {
            SettingsKeySnapshot keys (presetKeys());
            auto dirA = makeDir ("c_a");
            settings.setPresetDirectories ({ dirA });

            expect (! settings.addPresetDirectory (dirA), "exact-duplicate add returns false");
            expect (! settings.addPresetDirectory (juce::File (dirA.getFullPathName() + "/")), "trailing-separator variant rejected as duplicate");
            expect (! settings.addPresetDirectory (juce::File()), "a cancelled chooser's empty file is refused");
            expect (! settings.addPresetDirectory (scratch.folder.getChildFile ("never-made")), "a missing folder is refused");

            auto xml = keys.file->getXmlValue ("Directories.PresetDirectories");
            expect (xml != nullptr && xml->getNumChildElements() == 1, "persisted XML has exactly one <dir> child");
            if (xml != nullptr)
                expectEquals (xml->getChildElement (0)->getStringAttribute ("path"), dirA.getFullPathName());

            settings.setPresetDirectories ({ dirA, juce::File(), dirA, juce::File (dirA.getFullPathName() + "/") });
            expect (settings.getPresetDirectories() == juce::Array<juce::File> { dirA }, "set drops empty entries and repeats");
        }

        beginTest ("(d) setting the single folder inserts it as primary only when a list exists");
        {
            SettingsKeySnapshot keys (presetKeys());
            auto dirA = makeDir ("d_a"), dirB = makeDir ("d_b"), dirC = makeDir ("d_c");

            settings.setPresetDirectory (dirA);
            expect (! keys.file->containsKey ("Directories.PresetDirectories"), "no list is created");
            expect (settings.getPresetDirectory() == dirA);

            settings.setPresetDirectories ({ dirA, dirB });
            settings.setPresetDirectory (dirC);
            expect (settings.getPresetDirectories() == juce::Array<juce::File> { dirC, dirA, dirB });
            settings.setPresetDirectory (dirB);
            expect (settings.getPresetDirectories() == juce::Array<juce::File> { dirB, dirC, dirA }, "an existing entry moves to the front");
            expectEquals (keys.file->getValue ("Directories.PresetDirectory"), dirB.getFullPathName());
        }

        beginTest ("(e) concurrent adds never lose each other");
        {
            SettingsKeySnapshot keys (presetKeys());
            settings.setPresetDirectories ({});
            juce::Array<juce::File> folders;

            for (int i = 0; i < 16; ++i)
                folders.add (makeDir ("e_" + juce::String (i)));

            std::vector<std::thread> writers;

            for (int t = 0; t < 4; ++t)
                writers.emplace_back ([&, t] { for (int i = t; i < folders.size(); i += 4) settings.addPresetDirectory (folders[i]); });

            for (auto& w : writers)
                w.join();

            auto list = settings.getPresetDirectories();
            expectEquals (list.size(), folders.size());

            for (auto& f : folders)
                expect (list.contains (f), f.getFullPathName());
        }

        beginTest ("(f) production SorvelAppServicesImpl proxies the real plural Settings API");
        {
            SettingsKeySnapshot keys (presetKeys());
            auto dirA = makeDir ("f_a"), dirB = makeDir ("f_b"), dirC = makeDir ("f_c");
            settings.setPresetDirectories ({ dirA, dirB, dirC });

            app::SorvelAppServicesImpl services;
            expect (services.getPresetDirectories() == juce::Array<juce::File> { dirA, dirB, dirC },
                    "production seam returns the full list (not a 1-element placeholder)");
            expect (services.getPrimaryPresetDirectory() == dirA, "primary == dirA");

            settings.setPresetDirectories ({});
            keys.file->setValue ("Directories.PresetDirectory", dirC.getFullPathName());
            expect (services.getPrimaryPresetDirectory() == dirC, "an empty list falls back to the single preset folder");

            expect (services.getFactoryPresetDirectory()
                        == juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("FactoryPresets"));
            expect (services.isHeadless(), "no application object: headless");
            expect (services.getStartupAudioFiles().isEmpty());
        }

        beginTest ("SORVEL_TEST_PRESET_DIR overrides the primary folder and is created");
        {
            SettingsKeySnapshot keys (presetKeys());
            auto wanted = scratch.folder.getChildFile ("from-env");
            ScopedEnvironment env { { "SORVEL_TEST_PRESET_DIR", wanted.getFullPathName().toRawUTF8() } };
            expect (settings.getPresetDirectory() == wanted);
            expect (wanted.isDirectory());
        }
    }

private:
    static juce::StringArray presetKeys() { return { "Directories.PresetDirectory", "Directories.PresetDirectories" }; }
};

static SettingsPresetDirListTests settingsPresetDirListTests;

} // namespace sorvel::tests
