// Folder creation where batch workers race each other: many threads released
// together make one nested folder, and every one of them must see success;
// the plain failures (a file in the way) stay failures.

#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/utils/SharedDirectoryCreation.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace sorvel::tests
{

class SharedDirectoryCreationTests : public SorvelUnitTest
{
public:
    SharedDirectoryCreationTests() : SorvelUnitTest ("Shared Directory Creation", "Batch") {}

    void runTest() override
    {
        ScopedTestFolder sandbox ("shared_directory_creation");

        beginTest ("Threads released together all succeed on one nested folder");
        {
            // Each round a fresh four-level folder; all threads start their
            // first mkdir together, so most rounds have losers at some level.
            constexpr int threadCount = 16, rounds = 40;
            int failures = 0;
            juce::String firstFailure;
            for (int round = 0; round < rounds; ++round)
            {
                const auto target = sandbox.child ("round" + juce::String (round)).getChildFile ("a/b/c");
                std::latch start (threadCount);
                std::atomic<int> roundFailures { 0 };
                std::vector<juce::String> messages ((size_t) threadCount);
                std::vector<std::thread> workers;
                for (int t = 0; t < threadCount; ++t)
                    workers.emplace_back ([&, t]
                    {
                        start.arrive_and_wait();
                        const auto made = createDirectoryShared (target);
                        if (made.failed())
                        {
                            messages[(size_t) t] = made.getErrorMessage();
                            ++roundFailures;
                        }
                    });
                for (auto& w : workers)
                    w.join();

                failures += roundFailures.load();
                for (const auto& m : messages)
                    if (firstFailure.isEmpty() && m.isNotEmpty())
                        firstFailure = m;
                expect (target.isDirectory(), "round " + juce::String (round) + " leaves the folder");
            }
            expectEquals (failures, 0, "no creator reports a failure; first: " + firstFailure);
        }

        beginTest ("An existing folder is success; a file in the way, at the end or above, is a failure");
        {
            const auto existing = sandbox.child ("existing");
            expect (existing.createDirectory().wasOk());
            const auto blocker = sandbox.child ("blocker");
            expect (blocker.replaceWithText ("not a folder"));

            struct Case { const char* what; juce::File folder; bool ok; };
            const Case cases[] = {
                { "an existing folder", existing, true },
                { "a new folder two levels down", sandbox.child ("fresh/inner"), true },
                { "a file of that name", blocker, false },
                { "a folder below a file", blocker.getChildFile ("inner/deeper"), false },
            };
            for (const auto& c : cases)
            {
                const auto made = createDirectoryShared (c.folder);
                expect (made.wasOk() == c.ok, juce::String (c.what) + ": " + (made.wasOk() ? "made" : made.getErrorMessage()));
                expect (c.folder.isDirectory() == c.ok, juce::String (c.what) + ": the folder afterwards");
                if (! c.ok)
                    expect (made.getErrorMessage().isNotEmpty(), juce::String (c.what) + ": the failure says why");
            }
            expect (blocker.existsAsFile(), "the file in the way is left as it was");
        }
    }
};

static SharedDirectoryCreationTests sharedDirectoryCreationTests;

} // namespace sorvel::tests
