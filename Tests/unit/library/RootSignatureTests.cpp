#include "TestHelpers/SorvelUnitTest.h"
#include "LibraryTestSupport.h"
#include "LibraryWavFixtures.h"
#include "TestHelpers/JuceMessageThreadCall.h"
#include <librarian_app_shell/UI/LibraryRootController.h>
#include <sorvel_core/library/RootSignature.h>
#include <sorvel_core/library/ScanStatusText.h>
#include <sorvel_ui_common/UI/NullAssetPanel.h>
#include <sys/stat.h>
#include <utime.h>

namespace sorvel::tests
{
using namespace sorvel::library;
using sorvel::tests::library::scalar; // own declaration: unity batches regroup as files are added

namespace
{
/** Holds the pool's only thread until released, so a scan queued behind it
    is "running" (held by the pool) for as long as the case needs. */
struct RootPoolBlocker : juce::ThreadPoolJob
{
    RootPoolBlocker() : juce::ThreadPoolJob ("root-controller-blocker") {}
    JobStatus runJob() override
    {
        started.signal();
        release.wait (60000);
        return jobHasFinished;
    }
    juce::WaitableEvent started, release;
};

/** A library with a one-thread pool and a root controller, for one case on the message thread. */
struct RootControllerBench
{
    explicit RootControllerBench (juce::UnitTest& t, const juce::String& name) : folder (name)
    {
        t.expect (db.open().wasOk());
        controller.getState().onStatus = [this] (const juce::String& s) { statuses.add (s); };
        controller.getState().onRootScanComplete = [this] (juce::int64 id) { completed.push_back (id); };
    }

    ScopedTestFolder folder;
    LibraryDatabase db { folder.child ("library.db") };
    juce::ThreadPool pool { 1 };
    ui::NullAssetPanel panel;
    juce::StringArray statuses;
    std::vector<juce::int64> completed;
    librarian::LibraryRootController controller { db, pool, panel };
};

/** Sets a folder's write time, so the name fold is what a case sees move. */
void setFolderTime (const juce::File& folder, juce::int64 seconds)
{
    struct utimbuf times { (time_t) seconds, (time_t) seconds };
    ::utime (folder.getFullPathName().toRawUTF8(), &times);
}
} // namespace

/** Root signatures and the library root controller that uses them. */
class RootSignatureTests : public SorvelUnitTest
{
public:
    RootSignatureTests() : SorvelUnitTest ("RootSignature", "Library") {}

    void runTest() override
    {
        signatures();
        symlinkCycle();
        statusTexts();

        // The controller lives on the message thread, as in the application.
        using Section = void (RootSignatureTests::*)();
        for (Section section : { &RootSignatureTests::managedRoots, &RootSignatureTests::deferredRescan, &RootSignatureTests::reconcile,
                                 &RootSignatureTests::teardown })
            expect (callOnJuceMessageThread ([this, section] { (this->*section)(); }), "the section ran on the message thread");
    }

private:
    void signatures()
    {
        beginTest ("The signature moves with top-level files and sub-folders, never with probe files");
        ScopedTestFolder folder ("RootSignature");
        auto root = folder.child ("root");
        root.getChildFile ("dir2").createDirectory();
        root.getChildFile ("sub").createDirectory();
        root.getChildFile ("a.wav").replaceWithText ("x");
        for (auto* sub : { "dir2", "sub" })
            setFolderTime (root.getChildFile (sub), 1000000);

        const auto first = computeRootSignature (root);
        expectEquals (computeRootSignature (root), first, "stable over two calls");

        auto probe = root.getChildFile ("sorvel-probe-12345.tmp");
        probe.replaceWithText ("");
        expectEquals (computeRootSignature (root), first, "a probe file is left out");
        probe.deleteFile();
        expectEquals (computeRootSignature (root), first, "and its removal too");

        root.getChildFile ("a.wav").replaceWithText ("other content, same name");
        expectEquals (computeRootSignature (root), first, "contents are not folded");

        root.getChildFile ("new-loose.txt").replaceWithText ("x");
        const auto withLoose = computeRootSignature (root);
        expect (withLoose != first, "a new top-level file");

        expect (root.getChildFile ("dir2").moveFileTo (root.getChildFile ("dir3")));
        setFolderTime (root.getChildFile ("dir3"), 1000000);
        const auto renamed = computeRootSignature (root);
        expect (renamed != withLoose, "a renamed sub-folder (same write time)");

        root.getChildFile ("sub/deeper").createDirectory();
        const auto deeper = computeRootSignature (root);
        expect (deeper != renamed, "a folder added below a sub-folder");
        root.getChildFile ("sub/deeper").deleteRecursively();
        expect (computeRootSignature (root) != deeper, "and removed again");
    }

    void symlinkCycle()
    {
        beginTest ("A symbolic link back up the tree is listed once, not walked again");
        ScopedTestFolder folder ("RootSignatureLoop");
        auto root = folder.child ("root");
        root.getChildFile ("inner").createDirectory();
        expect (root.createSymbolicLink (root.getChildFile ("inner/loop"), false));
        setFolderTime (root.getChildFile ("inner"), 1000000);
        setFolderTime (root, 2000000);

        // The same shape with a plain empty folder where the link is (the
        // link's time is its target's): only walking into the link again could
        // tell the two apart.
        auto control = folder.child ("control");
        control.getChildFile ("inner/loop").createDirectory();
        setFolderTime (control.getChildFile ("inner/loop"), 2000000);
        setFolderTime (control.getChildFile ("inner"), 1000000);

        expectEquals (computeRootSignature (root), computeRootSignature (control));
    }

    void statusTexts()
    {
        beginTest ("Status texts of scan reports");
        struct Case { ScanState state; const char* text; };
        for (auto& c : { Case { ScanState::Complete, "Indexed 7 files" }, Case { ScanState::Failed, "Scan failed" },
                         Case { ScanState::Running, "Scanning... 7 indexed" }, Case { ScanState::Paused, "Scanning... 7 indexed" } })
        {
            ScanProgress p;
            p.state = c.state;
            p.filesIndexed = 7;
            expectEquals (scanStatusText (p), juce::String (c.text));
        }
    }

    void managedRoots()
    {
        beginTest ("ensureManagedRoot: a new folder, a folder inside a root, a folder over a root");
        RootControllerBench bench (*this, "RootController");
        auto& controller = bench.controller;

        const auto combined = bench.folder.child ("Combined renders");
        const auto id = controller.ensureManagedRoot (combined, "Combined renders");
        expect (id > 0 && combined.isDirectory(), "created and registered");
        expectEquals (controller.ensureManagedRoot (combined.getChildFile ("inside/deeper"), "x"), id, "inside a root");
        expectEquals (controller.ensureManagedRoot (combined, "again"), id, "the root itself");
        expectEquals (controller.ensureManagedRoot (bench.folder.get(), "over"), (juce::int64) -1, "a folder holding a root");
        expectEquals ((int) bench.db.listRoots().size(), 1);
    }

    void deferredRescan()
    {
        beginTest ("requestRescan while a scan runs: the deferred scan starts after the first ends, never during it");
        RootControllerBench bench (*this, "RootControllerDefer");
        auto& controller = bench.controller;

        const auto first = controller.ensureManagedRoot (bench.folder.child ("first"), "first");
        const auto second = controller.ensureManagedRoot (bench.folder.child ("second"), "second");
        expect (first > 0 && second > 0);

        RootPoolBlocker blocker;
        bench.pool.addJob (&blocker, false);
        blocker.started.wait (10000);

        controller.requestRescan (first);
        expect (controller.isScanRunning(), "the first scan is held by the pool");
        controller.requestRescan (second);
        expect (controller.hasWaitingRescans(), "the second waits");

        // While the first is held, the retry timer must not start anything.
        pumpMessagesUntil ([] { return false; }, 100);
        expect (bench.completed.empty() && bench.statuses.isEmpty(), "nothing ran during the first scan");

        blocker.release.signal();
        expect (pumpMessagesUntil ([&] { return bench.completed.size() >= 2 && ! controller.hasWaitingRescans() && ! controller.isScanRunning(); }),
                "both scans completed");
        expect (bench.completed == std::vector<juce::int64> { first, second }, "in request order");
        expectEquals (bench.panel.refreshCount, 2, "the panel refreshed once per finished scan");
        expect (bench.statuses.contains ("Indexed 0 files"));
        bench.pool.removeJob (&blocker, true, 10000);

        controller.stopAll();
        controller.requestRescan (first);
        pumpMessagesUntil ([&] { return ! controller.isScanRunning(); });
        pumpMessagesUntil ([] { return false; }, 20);
        expectEquals ((int) bench.completed.size(), 2, "reports after stopAll reach nobody");
    }

    void reconcile()
    {
        beginTest ("Reconcile: the first pass records, a changed root is rescanned with its status text");
        RootControllerBench bench (*this, "RootControllerReconcile");
        auto& controller = bench.controller;

        const auto rootA = controller.ensureManagedRoot (bench.folder.child ("a"), "a");
        controller.ensureManagedRoot (bench.folder.child ("b"), "b");
        expectEquals (controller.autoReconcileRoots(), 0, "off until enabled");

        controller.setAutoReconcile (true, 0);
        expectEquals (controller.autoReconcileRoots(), 0, "the first pass queues nothing");
        expectEquals (controller.autoReconcileRoots(), 0, "nothing changed");

        bench.folder.child ("a").getChildFile ("new-loose.txt").replaceWithText ("x");
        expectEquals (controller.autoReconcileRoots(), 1);
        expect (bench.statuses.contains ("Auto-reconciling 1 root..."));
        expect (pumpMessagesUntil ([&] { return ! bench.completed.empty() && ! controller.isScanRunning(); }));
        expect (bench.completed == std::vector<juce::int64> { rootA });
    }

    void teardown()
    {
        beginTest ("Destroying the controller with a scan held and a rescan deferred starts nothing afterwards");
        ScopedTestFolder folder ("RootControllerTeardown");
        LibraryDatabase db (folder.child ("library.db"));
        expect (db.open().wasOk());
        juce::ThreadPool pool (1);
        ui::NullAssetPanel panel;
        int reports = 0;

        RootPoolBlocker blocker;
        pool.addJob (&blocker, false);
        blocker.started.wait (10000);

        auto controller = std::make_unique<librarian::LibraryRootController> (db, pool, panel);
        controller->getState().onStatus = [&] (const juce::String&) { ++reports; };
        controller->getState().onRootScanComplete = [&] (juce::int64) { ++reports; };
        const auto first = controller->ensureManagedRoot (folder.child ("first"), "first");
        const auto second = controller->ensureManagedRoot (folder.child ("second"), "second");
        controller->requestRescan (first);
        controller->requestRescan (second);
        expect (controller->isScanRunning() && controller->hasWaitingRescans());
        const auto filesBefore = scalar (db, "SELECT COUNT(*) FROM audio_files");
        expect (library::WavBuilder().writeTo (folder.child ("second").getChildFile ("late.wav")), "a file a scan would index");

        controller.reset();
        blocker.release.signal();
        pool.removeJob (&blocker, true, 10000);
        pumpMessagesUntil ([] { return false; }, 100); // the retry timer's interval, twice over

        expectEquals (reports, 0, "no report reached the owner");
        expectEquals (panel.refreshCount, 0);
        expectEquals (pool.getNumJobs(), 0, "no scan job left in the pool");
        expectEquals (scalar (db, "SELECT COUNT(*) FROM audio_files"), filesBefore, "no scan ran afterwards");
        expect (db.listRoots().size() == 2, "the roots stay");
    }
};

static RootSignatureTests rootSignatureTests;

} // namespace sorvel::tests
