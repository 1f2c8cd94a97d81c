#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/TraceSwitches.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/PathResolution.h>

namespace sorvel::tests
{

class LoggingAndEnvironmentTests : public SorvelUnitTest
{
public:
    LoggingAndEnvironmentTests() : SorvelUnitTest ("Logging and Environment Switches", "Utils") {}

    void runTest() override
    {
        beginTest ("Log lines are one physical line with the level tag and optional component");
        {
            struct Case { int level; const char* component; const char* message; const char* expected; };
            const Case cases[] = {
                { 0, "PresetCatalogStore", "Index not found", "[TRACE] [PresetCatalogStore] Index not found" },
                { 1, "", "hello", "[INFO] hello" },
                { 9, "", "odd level", "[INFO] odd level" },
                { 2, "X", "warn", "[WARN] [X] warn" },
                { 3, "X", "one\r\ntwo", "[ERROR] [X] one  two" },
                { 3, "X", "  \r\n  ", "" },
            };

            for (auto& c : cases)
                expectEquals (formatLogLine (c.level, c.component, c.message), juce::String (c.expected));
        }

        beginTest ("Environment flags accept only 1, true and yes");
        {
            const std::pair<const char*, bool> values[] = {
                { " 1 ", true }, { "TRUE", true }, { "Yes", true },
                { "", false }, { "0", false }, { "on", false }, { "2", false }, { "true1", false }
            };

            for (auto& [value, expected] : values)
            {
                ScopedEnvironment env { { "SORVEL_TEST_FLAG_PROBE", value } };
                expect (isEnvFlagEnabled ("SORVEL_TEST_FLAG_PROBE") == expected, juce::String ("value '") + value + "'");
            }

            ScopedEnvironment unset { { "SORVEL_TEST_FLAG_PROBE", nullptr } };
            expect (! isEnvFlagEnabled ("SORVEL_TEST_FLAG_PROBE"));
            expect (! isEnvFlagEnabled (nullptr));

            ScopedEnvironment on { { "SORVEL_TEST_FLAG_PROBE", " ON " } };
            expect (isEnvFlagOn ("SORVEL_TEST_FLAG_PROBE"), "the render switch test also accepts on");
        }

        beginTest ("The cached trace switches read any value but 0, false, off and no as on");
        {
            expect (isCachedTraceValueOn ("on"));
            expect (isCachedTraceValueOn ("enabled"));
            expect (isCachedTraceValueOn ("2"));
            expect (! isCachedTraceValueOn (" 0 "));
            expect (! isCachedTraceValueOn ("OFF"));
            expect (! isCachedTraceValueOn (""));
        }

        beginTest ("GUI switches win over every headless switch");
        {
            ScopedEnvironment env { { "SORVEL_GUI_ONLY", "1" }, { "SORVEL_HEADLESS", "1" },
                                    { "SORVEL_ENABLE_UI_TESTS", nullptr } };
            expect (! isHeadlessTestEnvironment());
            expect (isUiTestModeEnabled());

            ScopedEnvironment yes { { "SORVEL_GUI_ONLY", "yes" } };
            expect (! isHeadlessTestEnvironment());
            expect (! isUiTestModeEnabled(), "only exactly 1 enables the strict GUI mode");
        }

        beginTest ("Headless switches are read anew on every call");
        {
            ScopedEnvironment env { { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr },
                                    { "SORVEL_RUN_UNITTESTS", "" }, { "SORVEL_FORCE_HEADLESS_TESTS", "" },
                                    { "SORVEL_HEADLESS_REQUESTED", "" }, { "SORVEL_HEADLESS", " TRUE " } };
            expect (isHeadlessTestEnvironment());

            setProcessEnvironmentVariable ("SORVEL_HEADLESS", "");
            expect (! isHeadlessTestEnvironment());

            setProcessEnvironmentVariable ("SORVEL_HEADLESS", "on");
            expect (! isHeadlessTestEnvironment());
        }

        beginTest ("Paths resolve by the Linux rules: absolute as given, ~/ home, relative to the working folder");
        {
            auto cwd = juce::File::getCurrentWorkingDirectory().getFullPathName();
            auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

            expect (resolvePathToFile ({}) == juce::File());

            const std::pair<juce::String, juce::String> cases[] = {
                { "/music/a.wav",           "/music/a.wav" },
                { "/music/a.wav/",          "/music/a.wav" },
                { "/c/Users/x",             "/c/Users/x" },              // no drive letters on Linux
                { "/tmp/x",                 "/tmp/x" },
                { "/music/../other/./a.wav", "/other/a.wav" },
                { "sub/a.wav",              cwd + "/sub/a.wav" },
                { "./sub/a.wav",            cwd + "/sub/a.wav" },
                { "../a.wav",               juce::File (cwd).getParentDirectory().getFullPathName() + "/a.wav" },
                { "back\\slash.wav",       cwd + "/back\\slash.wav" },    // a backslash is a name character
                { "C:/Music/a.wav",         cwd + "/C:/Music/a.wav" },   // not a drive either
                { "~/x.wav",                home + "/x.wav" },
                { "~",                      home },
            };

            for (auto& [input, expected] : cases)
                expectEquals (resolvePathToFile (input).getFullPathName(), expected, input);
        }

        beginTest ("Sandboxing follows the test and headless switches");
        {
            ScopedEnvironment clean { { "SORVEL_FORCE_WORKSPACE_SANDBOX", nullptr }, { "SORVEL_RUN_UNITTESTS", nullptr },
                                      { "SORVEL_USE_WORKSPACE_SANDBOX", nullptr }, { "SORVEL_TEST_TMPDIR", nullptr },
                                      { "SORVEL_ENABLE_UI_TESTS", nullptr }, { "SORVEL_GUI_ONLY", nullptr },
                                      { "SORVEL_FORCE_HEADLESS_TESTS", nullptr }, { "SORVEL_HEADLESS", nullptr },
                                      { "SORVEL_HEADLESS_REQUESTED", nullptr } };
            expect (! shouldUseWorkspaceSandbox());

            {
                ScopedEnvironment headless { { "SORVEL_HEADLESS", "1" } };
                expect (shouldUseWorkspaceSandbox());

                ScopedEnvironment gui { { "SORVEL_GUI_ONLY", "1" } };
                expect (! shouldUseWorkspaceSandbox());

                ScopedEnvironment tmp { { "SORVEL_TEST_TMPDIR", "/some/folder" } };
                expect (shouldUseWorkspaceSandbox());
            }

            beginTest ("A pinned sandbox decision outlives later switches");
            {
                pinWorkspaceSandboxDecision();   // nothing set: the user's own folders
                {
                    ScopedEnvironment headless { { "SORVEL_HEADLESS", "1" }, { "SORVEL_HEADLESS_REQUESTED", "1" } };
                    expect (! shouldUseWorkspaceSandbox(), "A batch run marks itself headless after pinning");
                }

                {
                    ScopedEnvironment tmp { { "SORVEL_TEST_TMPDIR", "/some/folder" } };
                    pinWorkspaceSandboxDecision();
                }
                expect (shouldUseWorkspaceSandbox(), "A run started in a test sandbox stays in it");

                clearWorkspaceSandboxPinForTesting();
                expect (! shouldUseWorkspaceSandbox(), "Unpinned, the environment decides again");
            }
        }
    }
};

static LoggingAndEnvironmentTests loggingAndEnvironmentTests;

} // namespace sorvel::tests
