// The other process of the LibraryDatabase suite's two-process cases. The
// suite starts this executable again with "--run-tests --test-name-exact
// "LibraryDatabase Child Helper"" and the role in the environment; the helper
// exists only in such a child (it registers itself only when the role is
// set), so normal test runs never see it.

#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryTestSupport.h"
#include <sorvel_core/library/LibraryDatabase.h>
#include <sorvel_core/platform/Files.h>

namespace sorvel::tests
{
namespace
{
juce::String childEnv (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

/** Waits (bounded) for the parent to create the release file. */
bool waitForRelease (const juce::File& handshake)
{
    const auto release = handshake.getChildFile ("release");
    for (int i = 0; i < 6000 && ! release.exists(); ++i)
        juce::Thread::sleep (10);
    return release.exists();
}

class LibraryDatabaseChildHelper : public SorvelUnitTest
{
public:
    LibraryDatabaseChildHelper() : SorvelUnitTest (library::kChildHelperSuiteName, "Library") {}

    void runTest() override
    {
        const auto role = childEnv (library::kChildRoleVariable);
        const juce::File dbFile (childEnv (library::kChildDatabaseVariable));
        const juce::File handshake (childEnv (library::kChildHandshakeVariable));

        beginTest ("Child role " + role);

        if (role == "hold-openlock")
        {
            platform::OsAdvisoryLock lock;
            expect (lock.acquire (dbFile.getSiblingFile (dbFile.getFileName() + ".openlock")), "child takes the start-up lock");
            handshake.getChildFile ("ready").create();
            expect (waitForRelease (handshake));
            return;
        }

        if (role == "hold-write")
        {
            sorvel::library::LibraryDatabase db (dbFile);
            const auto opened = db.open();
            expect (opened.wasOk(), opened.getErrorMessage());

            const auto r = db.runInWriteTransaction ([&] (sorvel::library::LibraryDatabase::WriteTxn& t)
            {
                if (auto w = t.exec ("INSERT INTO library_roots (root_path, added_at) VALUES ('/written-by-child', 1)"); w.failed())
                    return w;
                handshake.getChildFile ("ready").create();
                return waitForRelease (handshake) ? juce::Result::ok() : juce::Result::fail ("parent never released");
            });
            expect (r.wasOk(), r.getErrorMessage());
            return;
        }

        expect (false, "unknown child role '" + role + "'");
    }
};

struct ChildHelperRegistrar
{
    ChildHelperRegistrar()
    {
        if (std::getenv (library::kChildRoleVariable) != nullptr)
            static LibraryDatabaseChildHelper helper;
    }
};

ChildHelperRegistrar childHelperRegistrar;
} // namespace
} // namespace sorvel::tests
