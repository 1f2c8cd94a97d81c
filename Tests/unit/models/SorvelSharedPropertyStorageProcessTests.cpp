#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"
#include <sorvel_engine_bridge/Models/SorvelSharedPropertyStorage.h>

namespace sorvel::tests
{

namespace
{
const audioengine::SettingID sharedSettingId { juce::String (110) };

constexpr const char* helperSuiteName = "SorvelSharedPropertyStorageProcessTestHelper";
constexpr const char* appNameVariable = "SORVEL_SHARED_STORAGE_TEST_APPNAME";
constexpr const char* folderVariable = "SORVEL_SHARED_STORAGE_TEST_DIR";
constexpr int helperTimeoutMs = 30000;
} // namespace

/** Two processes against one settings file: the parent's flushed value is
    replaced by the child's, which the parent reads after reloading. The
    child is this executable running only the helper suite. */
class SorvelSharedPropertyStorageProcessTest : public SorvelUnitTest
{
public:
    SorvelSharedPropertyStorageProcessTest() : SorvelUnitTest ("SorvelSharedPropertyStorage Process Lock", "Models") {}

    LeakExpectations getLeakExpectations() const override { return { 0, 4 }; }

    void runTest() override
    {
        beginTest ("Cross-process writes respect shared lock");

        const auto appName = "SorvelSharedStorageProcessTest_" + juce::Uuid().toString();
        const auto folder = TestPaths::createUniqueSandboxDirectory ("shared_storage_proc");

        SorvelSharedPropertyStorage storage (appName, true, folder);
        storage.setProperty (sharedSettingId, 321);
        storage.flushSettingsToDisk();

        juce::ChildProcess child;
        bool started = false;
        {
            ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", "1" },
                                    { "SORVEL_TEST_FILTER", helperSuiteName },
                                    { appNameVariable, appName.toRawUTF8() },
                                    { folderVariable, folder.getFullPathName().toRawUTF8() },
                                    { "SORVEL_HEADLESS_ONLY", "1" },
                                    // One pass only: the helper must not run twice.
                                    { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };
            const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
            started = child.start (juce::StringArray { exe.getFullPathName(), "--run-tests", "--headless-only",
                                                       "--test-name-exact", helperSuiteName }, 0);
        }

        expect (started, "Failed to launch helper process");
        if (! started)
            return;

        if (child.waitForProcessToFinish (helperTimeoutMs))
        {
            expectEquals ((int) child.getExitCode(), 0, "Helper process reported failure");

            storage.getPropertiesFile().reload();
            expectEquals ((int) storage.getProperty (sharedSettingId, 0), 999, "Final value should be the helper process write");
        }
        else
        {
            child.kill();
            child.waitForProcessToFinish (5000);
            // The child's output went to this run's log as it came.
            expect (false, "Helper process timed out (30s) and was killed");
        }

        if (folder.isDirectory())
            folder.deleteRecursively();
    }
};

/** Runs inside the child only: with no application name in the environment
    it opens no case at all, so an ordinary run passes over it. */
class SorvelSharedPropertyStorageProcessTestHelper : public SorvelUnitTest
{
public:
    SorvelSharedPropertyStorageProcessTestHelper() : SorvelUnitTest (helperSuiteName, "Models") {}

    void runTest() override
    {
        const auto appName = juce::SystemStats::getEnvironmentVariable (appNameVariable, {});
        if (appName.isEmpty())
            return;

        beginTest ("Helper writes sentinel value");

        const juce::File folder (juce::SystemStats::getEnvironmentVariable (folderVariable, {}));
        SorvelSharedPropertyStorage storage (appName, true, folder);
        storage.setProperty (sharedSettingId, 999);
        storage.flushSettingsToDisk();

        expectEquals ((int) storage.getProperty (sharedSettingId, 0), 999, "Helper failed to persist sentinel value");
    }
};

static SorvelSharedPropertyStorageProcessTest sorvelSharedPropertyStorageProcessTest;
static SorvelSharedPropertyStorageProcessTestHelper sorvelSharedPropertyStorageProcessTestHelper;

} // namespace sorvel::tests
