#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/AppIdentity.h>
#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/AppShutdownFlag.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/platform/Folders.h>

namespace sorvel::tests
{

class AppIdentityTests : public SorvelUnitTest
{
public:
    AppIdentityTests() : SorvelUnitTest ("App Identity", "Infrastructure") {}

    void runTest() override
    {
        beginTest ("Defaults to \"Sorvel\" when unset");
        {
            resetAppIdentity();
            expectEquals (getProductName(), juce::String ("Sorvel"));
            expectEquals (getProductDisplayName(), juce::String ("Sorvel"));
            expect (juce::String (getProductDisplayNameRaw()) == "Sorvel", "signal-safe C-string default should be \"Sorvel\"");
        }

        beginTest ("Distinct data-folder and display names; null and empty keep each value");
        {
            setAppIdentity ("TolvaneData", "Tolvane Pro");
            expectEquals (getProductName(), juce::String ("TolvaneData"));
            expectEquals (getProductDisplayName(), juce::String ("Tolvane Pro"));
            expectEquals (juce::String (getProductDisplayNameRaw()), juce::String ("Tolvane Pro"));

            setAppIdentity (nullptr, "");
            setAppIdentity ("", nullptr);
            expectEquals (getProductName(), juce::String ("TolvaneData"));
            expectEquals (getProductDisplayName(), juce::String ("Tolvane Pro"));

            setAppIdentity (nullptr, "Other");
            expectEquals (getProductName(), juce::String ("TolvaneData"), "a null name leaves only that name alone");
            expectEquals (getProductDisplayName(), juce::String ("Other"));

            resetAppIdentity();
            expectEquals (getProductName(), juce::String ("Sorvel"));
            expectEquals (getProductDisplayName(), juce::String ("Sorvel"));
        }

        beginTest ("A name longer than 255 bytes is cut to 255");
        {
            auto longName = juce::String::repeatedString ("x", 300);
            setAppIdentity (longName.toRawUTF8(), longName.toRawUTF8());
            expectEquals (getProductName().length(), 255);
            expectEquals (getProductDisplayName().length(), 255);
            resetAppIdentity();
        }

        beginTest ("A long UTF-8 name is cut at a character boundary");
        {
            // Characters of 1 to 4 bytes, repeated past 255 bytes.
            struct Case { const char* character; int bytes; };
            const Case cases[] = { { "x", 1 }, { "\xc3\xa9", 2 }, { "\xe2\x82\xac", 3 }, { "\xf0\x9f\x8e\xb5", 4 } };
            for (auto& c : cases)
            {
                const auto name = juce::String::repeatedString (juce::String::fromUTF8 (c.character), 300);
                setAppIdentity (name.toRawUTF8(), name.toRawUTF8());
                const auto* raw = getProductDisplayNameRaw();
                const auto kept = (int) std::strlen (raw);
                expect (juce::CharPointer_UTF8::isValidString (raw, 256), juce::String (c.bytes) + "-byte characters stay whole");
                expectEquals (kept, 255 - 255 % c.bytes, "as many whole characters as fit");
                expectEquals (getProductName().length(), 255 / c.bytes);
            }
            resetAppIdentity();
        }

        beginTest ("The application-data folder follows the identity");
        {
            expectEquals (getAppDataFolder().getFileName(), juce::String ("Sorvel"));
            setAppIdentity ("Tolvane", "Tolvane");
            expectEquals (getAppDataFolder().getFileName(), juce::String ("Tolvane"),
                          "app-data folder should isolate to the 2nd SKU's identity");
            resetAppIdentity();
        }

        beginTest ("The sandboxed application-data folder lies below the root, the normal one in the config folder");
        {
            ScopedTestFolder scratch ("AppIdentity");
            auto config = scratch.folder.getChildFile ("config");

            ScopedUnsandboxedEnvironment normal (config);

            expect (getAppDataFolder() == config.getChildFile ("Sorvel"), getAppDataFolder().getFullPathName());
            expect (config.isDirectory(), "the per-user base is created when missing");

            {
                ScopedEnvironment relative { { "XDG_CONFIG_HOME", "relative/config" },
                                             { "HOME", scratch.folder.getFullPathName().toRawUTF8() } };
                expect (getAppDataFolder() == scratch.folder.getChildFile (".config/Sorvel"),
                        "a relative XDG_CONFIG_HOME is ignored in favour of $HOME/.config");
            }

            ScopedEnvironment sandbox { { "SORVEL_RUN_UNITTESTS", "1" } };
            expect (getAppDataFolder() == getAppDataRoot().getChildFile ("Application Support/Sorvel"));
        }

        beginTest ("The application-data root honours SORVEL_TEST_TMPDIR and falls back below the working folder");
        {
            ScopedTestFolder scratch ("AppDataRoot");
            auto previousCwd = juce::File::getCurrentWorkingDirectory();
            scratch.folder.setAsCurrentWorkingDirectory();

            auto missing = scratch.folder.getChildFile ("made/on/demand");
            {
                ScopedEnvironment env { { "SORVEL_TEST_TMPDIR", missing.getFullPathName().toRawUTF8() } };
                expect (findAppDataRoot() == missing);
                expect (missing.isDirectory(), "a missing sandbox folder is created");
            }

            auto regularFile = scratch.folder.getChildFile ("a-file");
            regularFile.replaceWithText ("x");
            {
                ScopedEnvironment env { { "SORVEL_TEST_TMPDIR", regularFile.getFullPathName().toRawUTF8() } };
                expect (findAppDataRoot() == scratch.folder.getChildFile ("tmp/sorvel_appdata"),
                        "a regular file is not a usable root");
            }

            {
                ScopedEnvironment env { { "SORVEL_TEST_TMPDIR", "sub/root" } };
                expect (findAppDataRoot() == scratch.folder.getChildFile ("sub/root"),
                        "a relative value resolves against the working folder");
            }

            previousCwd.setAsCurrentWorkingDirectory();
        }

        beginTest ("Relative portable paths are anchored to the launch directory");
        {
            expectEquals (resolvePathToFile ("catalog-entry.sorvelfx").getFullPathName(),
                          juce::File::getCurrentWorkingDirectory().getChildFile ("catalog-entry.sorvelfx").getFullPathName(),
                          "Relative names must be made absolute before juce::File construction");
        }

        beginTest ("The shutting-down flag is set and cleared");
        {
            resetAppShuttingDown();
            expect (! isAppShuttingDown());
            markAppShuttingDown();
            expect (isAppShuttingDown());
            resetAppShuttingDown();
            expect (! isAppShuttingDown());
        }
    }
};

static AppIdentityTests appIdentityTests;

} // namespace sorvel::tests
