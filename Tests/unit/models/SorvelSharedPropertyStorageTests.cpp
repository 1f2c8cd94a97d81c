#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_engine_bridge/Models/SorvelSharedPropertyStorage.h>
#include <thread>

namespace sorvel::tests
{

class SorvelSharedPropertyStorageTests : public SorvelUnitTest
{
public:
    SorvelSharedPropertyStorageTests() : SorvelUnitTest ("SorvelSharedPropertyStorage", "Models") {}
    void runTest() override
    {
        beginTest ("Shared instances see live updates");
        {
            const auto name = freshName();
            {
                SorvelSharedPropertyStorage a (name, true, {}), b (name, true, {});
                a.setProperty (settingId, 24);
                expectEquals ((int) b.getProperty (settingId, 0), 24, "Shared storage should reflect updates immediately");
                expect (&a.getPropertiesFile() == &b.getPropertiesFile(), "one file object for one settings file");
            }
            removeFolderOf (name);
        }

        beginTest ("Read-only storages do not mutate backing file");
        {
            const auto name = freshName();
            {
                SorvelSharedPropertyStorage a (name, true, {});
                a.setProperty (settingId, 16);
                a.flushSettingsToDisk();
                const auto settingsFile = a.getAppPrefsFolder().getChildFile ("Settings.xml");
                const auto writtenAt = settingsFile.getLastModificationTime();

                {
                    SorvelSharedPropertyStorage b (name, false, {});
                    b.setProperty (settingId, 8);
                    b.removeProperty ("other");
                    b.setPropertyItem (settingId, "item", 3);
                    b.flushSettingsToDisk();
                }

                expectEquals ((int) a.getProperty (settingId, 0), 16, "Read-only storage should not change persisted value");
                expect (! a.getPropertiesFile().containsKey ("110_item"), "nor add items");
                expect (settingsFile.getLastModificationTime() == writtenAt, "the file was not written again");
            }
            removeFolderOf (name);
        }

        beginTest ("Concurrent writers serialise updates safely");
        {
            const auto name = freshName();
            {
                SorvelSharedPropertyStorage a (name, true, {}), b (name, true, {});

                auto writer = [] (SorvelSharedPropertyStorage& storage, int first)
                {
                    return std::thread ([&storage, first]
                    {
                        for (int i = 0; i < 100; ++i)
                        {
                            storage.setProperty (settingId, first + i);
                            std::this_thread::sleep_for (std::chrono::milliseconds (1));
                        }
                    });
                };

                auto first = writer (a, 1000);
                auto second = writer (b, 2000);
                first.join();
                second.join();

                // Both go through one file, so the later of the two last writes wins.
                const int v = a.getProperty (settingId, 0);
                expect (v == 1099 || v == 2099, "Final value should be one writer's last update: " + juce::String (v));

                a.flushSettingsToDisk();
                SorvelSharedPropertyStorage s3 (name, true, {});
                expectEquals ((int) s3.getProperty (settingId, 0), v, "Reloaded storage should match last written value");
            }
            removeFolderOf (name);
        }

        beginTest ("The last storage of a file closes it; the next one reads the saved value from disk");
        {
            ScopedTestFolder scratch ("shared_storage");
            {
                SorvelSharedPropertyStorage a ("Reopened", true, scratch.folder);
                a.setProperty (settingId, 5);  // saved by the destructor, no flush
            }

            SorvelSharedPropertyStorage again ("Reopened", true, scratch.folder);
            expectEquals ((int) again.getProperty (settingId, 0), 5);
            expect (again.getAppPrefsFolder() == scratch.folder, "a given folder is used as it is");
            expect (scratch.folder.getChildFile ("Settings.xml").existsAsFile());

            SorvelSharedPropertyStorage other ("Reopened", true, scratch.folder.getChildFile ("other"));
            expect (&other.getPropertiesFile() != &again.getPropertiesFile(), "another folder has a file object of its own");
            expect (other.getAppPrefsFolder().isDirectory(), "a missing folder is created");
        }

        beginTest ("Lock names come from the settings file's path");
        {
            const juce::File f ("/a/Settings.xml");
            const auto lockName = SorvelSharedPropertyStorage::getProcessLockName (f);
            expectEquals (lockName, "sorvel_settings_" + juce::String::toHexString ((juce::uint32) f.getFullPathName().hashCode()).paddedLeft ('0', 8));
            expectEquals (lockName.length(), 16 + 8);
            expect (lockName != SorvelSharedPropertyStorage::getProcessLockName (juce::File ("/b/Settings.xml")));
        }

        beginTest ("In a test run the default folder lies below the application-data root");
        {
            ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", "1" } };
            const auto name = freshName();
            {
                SorvelSharedPropertyStorage s (name, true, {});
                expect (s.getAppPrefsFolder() == getAppDataRoot().getChildFile ("Application Support").getChildFile (name),
                        s.getAppPrefsFolder().getFullPathName());
            }
            removeFolderOf (name);
        }
    }

private:
    static constexpr int settingIdNumber = 110;
    inline static const audioengine::SettingID settingId { juce::String (settingIdNumber) };

    static juce::String freshName()
    {
        return "SorvelSharedStorageTest_" + juce::Uuid().toString();
    }

    static void removeFolderOf (const juce::String& name)
    {
        juce::File folder;
        {
            SorvelSharedPropertyStorage s (name, true, {});
            folder = s.getAppPrefsFolder();
        }
        if (folder.isDirectory())
            folder.deleteRecursively();
    }
};

static SorvelSharedPropertyStorageTests sorvelSharedPropertyStorageTests;

} // namespace sorvel::tests
