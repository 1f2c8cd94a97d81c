#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace audioengine { class Engine; }
namespace sorvel::threading { class HeadlessMessageThread; }

struct MessageThreadEngineDeleter;

/** An engine owned by one suite or case, deleted as MessageThreadEngineDeleter says. */
using IsolatedEnginePtr = std::unique_ptr<audioengine::Engine, MessageThreadEngineDeleter>;

/** The engines of a test run: the one engine that the suites of a pass share,
    and fresh engines for suites that need their own. Every engine keeps its
    settings in a folder of its own below the tests' temporary root and opens
    no audio device unless SORVEL_ENABLE_HARDWARE_DEVICES or
    SORVEL_ENABLE_HARDWARE_TESTS is on. */
struct TestEngineManager
{
    /** The shared engine of the pass (not owned by the caller), built on first
        use under the manager's lock and named "SorvelTestEngine"; null when it
        could not be built. In a GUI-only run a call from a thread other than
        the message thread has it built on the message thread and waits up to
        30 s for it. */
    static audioengine::Engine* getSharedEngine();

    /** End of a pass (called by the harness): forgets the shared engine so the
        next getSharedEngine builds a new one. The engine is deleted (on the
        calling thread, made the message thread) only outside the headless
        pass (SORVEL_RUN_UNITTESTS off, or SORVEL_GUI_ONLY on) and only when
        mayDelete is true; the harness passes false after a suite timed out,
        because that suite may still be using it. An engine that is not
        deleted stays alive until the process ends. */
    static void releaseSharedEngine (bool mayDelete);

    /** A new engine owned by the caller, or null. Makes the message loops it
        needs, gives the engine the folder
        <temp root>/SorvelTestEngine/run_<random>/prefs, switches the process
        to headless (SORVEL_FORCE_HEADLESS_TESTS and SORVEL_HEADLESS set to "1")
        unless SORVEL_FORCE_HEADLESS_TESTS is "0" or a GUI test switch is on,
        and builds the engine on the message thread, under the message-manager
        lock, or on the running headless message thread (waiting up to 30 s). */
    static std::unique_ptr<audioengine::Engine> createEngineInstance (const juce::String& engineName);

    /** A separate engine for one suite or case (createEngineInstance). In a
        GUI-only run a caller other than the message thread has it built on
        the message thread and waits for it (TestEngineWaits::messageThreadMs);
        otherwise it is built on the calling thread. Empty on failure; an
        engine that arrives after the wait was given up is deleted there. */
    static IsolatedEnginePtr createIsolatedEngine (const juce::String& engineName);
};

/** Deletes a test engine the way the run allows: never in the headless pass
    (SORVEL_RUN_UNITTESTS on, SORVEL_GUI_ONLY off), where every test engine
    lives until the process ends and the call returns at once; otherwise on
    the message thread, waiting for it (TestEngineWaits::messageThreadMs).
    An engine whose deletion was not done in time is left alive. */
struct MessageThreadEngineDeleter
{
    void operator() (audioengine::Engine*) const;
};

/** How long the test-engine hand-overs wait. The defaults are the run's;
    suites that need a hand-over to give up at once set them for one case. */
struct TestEngineWaits
{
    int messageThreadMs = 30000;    ///< engine creation and deletion on the message thread
    int leaseDrainPolls = 10;       ///< polls for an empty queue before the shared thread stops
    int leaseDrainPollMs = 100;

    static TestEngineWaits& get();
};

/** A graph fixture's share of the shared test message thread: one
    HeadlessMessageThread for every fixture of a headless run. */
struct SharedMessageThreadLease
{
    bool holdsReference = false;     ///< took part in the shared thread's count
    bool usesForeignThread = false;  ///< another headless thread was running: nothing counted
};

/** Takes a share of the shared test message thread (only in a headless
    environment; otherwise the lease stays empty): counts one more user of
    the shared thread, uses another running headless thread without counting,
    or starts the shared thread. */
SharedMessageThreadLease acquireSharedMessageThread();

/** Drops a lease's share. The last share lets the thread finish its queue
    (TestEngineWaits' polls) and then stops and deletes it; a later acquire
    starts a new one. A lease without a share, or on a foreign thread, does
    nothing. */
void releaseSharedMessageThread (SharedMessageThreadLease& lease);

/** The shared test message thread while a share is held, else null (tests). */
sorvel::threading::HeadlessMessageThread* getSharedTestMessageThread();

/** Makes the message loops that building an engine needs: outside a headless
    environment a message manager (and the process's GUI initialiser) whose
    message thread is the caller unless SORVEL_GUI_ONLY is on; unless
    SORVEL_GUI_ONLY is on, a running headless message thread. What it creates
    lives until the process ends. */
void ensureTestMessageLoops();

/** Builds an engine on the calling thread: a writable shared property storage
    named engineName in prefsFolder, and the headless test behaviour unless
    hardware is true (then the application's engine behaviour, which opens
    the default device unless the run is headless). */
std::unique_ptr<audioengine::Engine> buildTestEngine (const juce::String& engineName, const juce::File& prefsFolder,
                                                      bool hardware);

/** The thread on which buildTestEngine last built an engine (suites check
    where an engine was made). */
juce::Thread::ThreadID getLastTestEngineBuildThread();
