#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace audioengine { class Engine; }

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
};

/** Makes the message loops that building an engine needs: outside a headless
    environment a message manager (and the process's GUI initialiser) whose
    message thread is the caller unless SORVEL_GUI_ONLY is on; unless
    SORVEL_GUI_ONLY is on, a running headless message thread. What it creates
    lives until the process ends. */
void ensureTestMessageLoops();

/** Builds an engine on the calling thread: a writable shared property storage
    named engineName in prefsFolder, and the headless test behaviour unless
    hardware is true (then the engine's default behaviour, which opens the
    default device). */
std::unique_ptr<audioengine::Engine> buildTestEngine (const juce::String& engineName, const juce::File& prefsFolder,
                                                      bool hardware);
