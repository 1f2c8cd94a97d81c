// The child-process holder the command-line suites run the executable with:
// arguments arrive whole, the working folder and the environment are the
// ones asked for, output is captured, and a kill ends the whole group.

#include "TestHelpers/AsyncSorvelSubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <chrono>
#include <thread>

namespace sorvel::tests
{

namespace
{
bool subprocessTestProcessGone (int pid)
{
    // Gone, or a zombie waiting for init to reap it.
    const auto stat = readProcTextFile ("/proc/" + juce::String (pid) + "/stat");
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}
} // namespace

class AsyncSorvelSubprocessTests : public SorvelUnitTest
{
public:
    AsyncSorvelSubprocessTests() : SorvelUnitTest ("Async Sorvel Subprocess", "Helpers") {}

    LeakExpectations getLeakExpectations() const override { return { 4, 8 }; }

    void runTest() override
    {
        beginTest ("--help runs to completion with exit code 0 and its text captured");
        {
            AsyncSorvelSubprocess child;
            expectEquals (child.getExitCode(), -1, "no end observed yet");
            expect (child.start ({ "--help" }));
            expect (child.waitForExit (15000));
            expectEquals (child.getExitCode(), 0);
            expect (! child.isRunning());
            expect (child.collectOutput().containsIgnoreCase ("usage"), child.collectOutput());
            expect (! child.start ({ "--help" }), "one child per object");
        }

        beginTest ("Arguments arrive whole: blanks, an empty argument and quotes");
        {
            AsyncSorvelSubprocess child;
            expect (child.startProgram ("printf", { "[%s]\\n", "a b", "", "q\"uote", "x\ty" }, {}, {}));
            expect (child.waitForExit (15000));
            expectEquals (child.collectStdout(), juce::String ("[a b]\n[]\n[q\"uote]\n[x\ty]\n"));
        }

        beginTest ("The working folder and the extra variables are the child's; the run's switches are not");
        {
            const auto folder = juce::File::createTempFile ("cwd");
            folder.createDirectory();

            AsyncSorvelSubprocess pwd;
            expect (pwd.startProgram ("pwd", {}, {}, folder));
            expect (pwd.waitForExit (15000));
            expectEquals (pwd.collectStdout().trim(), folder.getFullPathName());

            AsyncSorvelSubprocess missing;
            expect (! missing.startProgram ("pwd", {}, {}, folder.getChildFile ("nope")), "a missing working folder refuses the start");

            AsyncSorvelSubprocess env;
            expect (env.startProgram ("sh", { "-c", "echo \"x=$SORVEL_SUBPROCESS_PROBE run=${SORVEL_RUN_UNITTESTS-unset} gui=${SORVEL_GUI_ONLY-unset}\"" },
                                      { { "SORVEL_SUBPROCESS_PROBE", "v 1" }, { "SORVEL_GUI_ONLY", "forced" } }, {}));
            expect (env.waitForExit (15000));
            expectEquals (env.collectStdout().trim(), juce::String ("x=v 1 run=unset gui=forced"), "an extra variable wins even over a removed one");
            folder.deleteRecursively();
        }

        beginTest ("Exit codes, and a signal's end reads 128 + n");
        {
            AsyncSorvelSubprocess three;
            expect (three.startProgram ("sh", { "-c", "echo out; echo err >&2; exit 3" }, {}, {}));
            expect (three.waitForExit (15000));
            expectEquals (three.getExitCode(), 3);
            expectEquals (three.collectStdout(), juce::String ("out\n"));
            expectEquals (three.collectStderr(), juce::String ("err\n"));
            expect (! three.wasKilledBySignal());
            expect (! three.sendInterrupt() && ! three.forceKill(), "nothing to signal after the end");
        }

        beginTest ("forceKill ends the child and the processes it started");
        {
            AsyncSorvelSubprocess child;
            expect (child.startProgram ("sh", { "-c", "sleep 600 & echo started; wait" }, {}, {}));
            expect (child.waitForOutput ("started", 15000));
            const auto grandchildren = child.getChildProcessIds();
            expectEquals (grandchildren.size(), 1, "the sleep");
            expect (! child.waitForExit (0), "still running");
            expect (child.forceKill());
            expect (child.waitForExit (5000));
            expect (child.wasKilledBySignal());

            bool gone = false;
            for (int i = 0; i < 500 && ! gone; ++i)
            {
                gone = grandchildren.isEmpty() || subprocessTestProcessGone (grandchildren[0]);
                if (! gone)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            expect (gone, "the grandchild died with the group");
        }

        beginTest ("waitForOutputFile waits for a non-empty file and gives up at its limit");
        {
            const auto file = juce::File::createTempFile ("late");
            expect (! AsyncSorvelSubprocess::waitForOutputFile (file, 100));

            AsyncSorvelSubprocess writer;
            expect (writer.startProgram ("sh", { "-c", "printf done > \"$1\"", "sh", file.getFullPathName() }, {}, {}));
            expect (AsyncSorvelSubprocess::waitForOutputFile (file, 15000));
            expect (writer.waitForExit (15000));
            expectEquals (file.loadFileAsString(), juce::String ("done"));
            file.deleteFile();
        }
    }
};

static AsyncSorvelSubprocessTests asyncSorvelSubprocessTests;

} // namespace sorvel::tests
