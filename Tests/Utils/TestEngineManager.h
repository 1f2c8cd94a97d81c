#pragma once

namespace audioengine { class Engine; }

/** The engine that the suites of one test run share. Until the application
    builds its engines on the engine layer there is none: getSharedEngine
    returns null and suites that need an engine record a skip. */
struct TestEngineManager
{
    /** The shared engine of the run (not owned by the caller), or null. */
    static audioengine::Engine* getSharedEngine();

    /** Called by the harness at the end of a pass: forgets (and, outside the
        headless pass, deletes) the shared engine. */
    static void releaseSharedEngine();
};
