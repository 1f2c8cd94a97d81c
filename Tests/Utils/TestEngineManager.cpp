#include "TestEngineManager.h"
#include "HeadlessTestEngineBehaviour.h"
#include "TestPaths.h"

#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/ProcessEnvironment.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Audio/SorvelEngineBehaviour.h>
#include <sorvel_engine_bridge/Models/SorvelSharedPropertyStorage.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
constexpr int engineBuildTimeoutMs = 30000;

std::mutex& getManagerMutex()
{
    static std::mutex mutex;
    return mutex;
}

/** Guarded by the manager's mutex. */
audioengine::Engine* sharedEngine = nullptr;

/** What a creation handed to the message thread and the waiting caller
    share. A caller that gave up marks it abandoned; an engine that arrives
    after that is deleted with the state, never handed to anyone. */
struct PostedCreation
{
    std::mutex lock;
    std::unique_ptr<audioengine::Engine> engine;
    bool abandoned = false;
    juce::WaitableEvent done;
};

audioengine::Engine* createSharedEngineOnMessageThread()
{
    auto state = std::make_shared<PostedCreation>();

    const bool posted = juce::MessageManager::callAsync ([state]
    {
        {
            const std::lock_guard<std::mutex> guard (state->lock);
            if (state->abandoned)
            {
                state->done.signal();
                return;
            }
        }

        auto engine = TestEngineManager::createEngineInstance ("SorvelTestEngine");

        {
            const std::lock_guard<std::mutex> guard (state->lock);
            if (! state->abandoned)
                state->engine = std::move (engine);
        }

        // An engine nobody waits for any more goes here, on the message thread.
        engine.reset();
        state->done.signal();
    });

    if (posted)
        state->done.wait (engineBuildTimeoutMs);

    const std::lock_guard<std::mutex> guard (state->lock);
    state->abandoned = true;
    return state->engine.release();
}

bool isHardwareRequested()
{
    return sorvel::isEnvFlagEnabled ("SORVEL_ENABLE_HARDWARE_DEVICES")
        || sorvel::isEnvFlagEnabled ("SORVEL_ENABLE_HARDWARE_TESTS");
}
} // namespace

audioengine::Engine* TestEngineManager::getSharedEngine()
{
    const std::lock_guard<std::mutex> guard (getManagerMutex());

    if (sharedEngine == nullptr)
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr || mm->isThisTheMessageThread() || ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
            sharedEngine = createEngineInstance ("SorvelTestEngine").release();
        else
            sharedEngine = createSharedEngineOnMessageThread();
    }

    return sharedEngine;
}

void TestEngineManager::releaseSharedEngine (bool mayDelete)
{
    const std::lock_guard<std::mutex> guard (getManagerMutex());

    if (sharedEngine == nullptr)
        return;

    const bool headlessPass = sorvel::isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS")
                           && ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY");

    if (mayDelete && ! headlessPass)
    {
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->isThisTheMessageThread())
            mm->setCurrentThreadAsMessageThread();

        delete sharedEngine;
    }

    // Otherwise the engine stays alive, unowned, until the process ends.
    sharedEngine = nullptr;
}

void ensureTestMessageLoops()
{
    const bool guiOnly = sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY");

    if (! sorvel::isHeadlessRunEnvironment())
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm == nullptr)
        {
            // Kept for the rest of the process, like the message manager it makes.
            static std::once_flag once;
            std::call_once (once, [] { new juce::ScopedJuceInitialiser_GUI(); });
            mm = juce::MessageManager::getInstance();
        }

        if (mm != nullptr && ! mm->isThisTheMessageThread() && ! guiOnly)
            mm->setCurrentThreadAsMessageThread();
    }

    if (! guiOnly && ! sorvel::threading::HeadlessMessageThread::isRunning())
        sorvel::threading::HeadlessMessageThread::getShared();
}

namespace
{
std::atomic<juce::Thread::ThreadID> lastBuildThread { nullptr };
}

juce::Thread::ThreadID getLastTestEngineBuildThread()
{
    return lastBuildThread.load();
}

std::unique_ptr<audioengine::Engine> buildTestEngine (const juce::String& engineName, const juce::File& prefsFolder,
                                                      bool hardware)
{
    lastBuildThread = juce::Thread::getCurrentThreadId();

    try
    {
        auto storage = std::make_unique<sorvel::SorvelSharedPropertyStorage> (engineName, true, prefsFolder);

        std::unique_ptr<audioengine::EngineBehaviour> behaviour;
        if (hardware)
            behaviour = std::make_unique<sorvel::SorvelEngineBehaviour>();
        else
            behaviour = std::make_unique<HeadlessTestEngineBehaviour>();

        return std::make_unique<audioengine::Engine> (std::move (storage), nullptr, std::move (behaviour));
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("TestEngineManager: engine \"" + engineName + "\" could not be built: " + e.what());
    }
    catch (...)
    {
        juce::Logger::writeToLog ("TestEngineManager: engine \"" + engineName + "\" could not be built");
    }

    return {};
}

std::unique_ptr<audioengine::Engine> TestEngineManager::createEngineInstance (const juce::String& engineName)
{
    ensureTestMessageLoops();

    const auto engineRoot = TestPaths::getTempRoot().getChildFile ("SorvelTestEngine");
    const auto runFolder = engineRoot.getChildFile ("run_" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    const auto prefsFolder = runFolder.getChildFile ("prefs");
    engineRoot.createDirectory();
    runFolder.createDirectory();
    prefsFolder.createDirectory();

    if (juce::SystemStats::getEnvironmentVariable ("SORVEL_FORCE_HEADLESS_TESTS", {}) != "0"
        && ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY") && ! sorvel::isEnvFlagEnabled ("SORVEL_ENABLE_UI_TESTS"))
    {
        sorvel::setProcessEnvironmentVariable ("SORVEL_FORCE_HEADLESS_TESTS", "1");
        sorvel::setProcessEnvironmentVariable ("SORVEL_HEADLESS", "1");
    }

    const bool hardware = isHardwareRequested();
    auto build = [engineName, prefsFolder, hardware] { return buildTestEngine (engineName, prefsFolder, hardware); };

    // The engine's objects expect to be made on the message thread, or while
    // it is held still.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
    {
        if (mm->isThisTheMessageThread())
            return build();

        auto lock = sorvel::acquireMessageManagerLockWithTimeout (0);

        if (lock == nullptr && mm->isThisTheMessageThread())
            return build();

        if (lock == nullptr || ! lock->lockWasGained())
        {
            jassertfalse;  // the message thread could not be reached
            return {};
        }

        return build();
    }

    using sorvel::threading::HeadlessMessageThread;
    auto* headless = HeadlessMessageThread::getRunningInstance();

    if (headless == nullptr || HeadlessMessageThread::isCurrentThreadMessageThread())
        return build();

    // Shared with the task: a task that outlives the wait must not write into
    // this frame.
    auto result = std::make_shared<std::unique_ptr<audioengine::Engine>>();
    const bool ran = headless->invokeBlocking ([result, build]
    {
        *result = build();
        return *result != nullptr;
    }, engineBuildTimeoutMs);

    if (! ran || *result == nullptr)
    {
        jassertfalse;  // the headless message thread did not build the engine
        return {};
    }

    return std::move (*result);
}

//==============================================================================
TestEngineWaits& TestEngineWaits::get()
{
    static TestEngineWaits waits;
    return waits;
}

namespace
{
/** What an isolated creation handed to the message thread and its waiter
    share. An engine stored after the waiter gave up dies with the state. */
struct CreateState
{
    explicit CreateState (juce::String n) : name (std::move (n)) {}

    const juce::String name;
    std::mutex lock;
    std::unique_ptr<audioengine::Engine> engine;
    bool abandoned = false;
    juce::WaitableEvent done;
};

/** What a deletion handed to the message thread and its waiter share. */
struct DeleteState
{
    std::mutex lock;
    audioengine::Engine* engine = nullptr;
    bool abandoned = false;
    juce::WaitableEvent done;
};

bool isHeadlessUnitTestPass()
{
    return sorvel::isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS") && ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY");
}
} // namespace

IsolatedEnginePtr TestEngineManager::createIsolatedEngine (const juce::String& engineName)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread() || ! sorvel::isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return IsolatedEnginePtr (createEngineInstance (engineName).release());

    auto state = std::make_shared<CreateState> (engineName);

    const bool posted = juce::MessageManager::callAsync ([state]
    {
        {
            const std::lock_guard<std::mutex> guard (state->lock);
            if (state->abandoned)
            {
                state->done.signal();
                return;
            }
        }

        auto engine = createEngineInstance (state->name);

        {
            const std::lock_guard<std::mutex> guard (state->lock);
            if (! state->abandoned)
                state->engine = std::move (engine);
        }

        // An engine nobody waits for any more is deleted here, on the message thread.
        engine.reset();
        state->done.signal();
    });

    if (! posted)
    {
        jassertfalse;  // the creation could not be handed to the message thread
        return {};
    }

    const bool arrived = state->done.wait ((double) TestEngineWaits::get().messageThreadMs);

    const std::lock_guard<std::mutex> guard (state->lock);
    if (! arrived && state->engine == nullptr)
    {
        state->abandoned = true;
        jassertfalse;  // the message thread did not build the engine in time
        return {};
    }

    // Built just as the wait ran out: it is here, so it is used.
    return IsolatedEnginePtr (state->engine.release());
}

void MessageThreadEngineDeleter::operator() (audioengine::Engine* engine) const
{
    // In the headless pass no message loop can be relied on to tear an engine
    // down: every test engine lives until the process ends.
    if (isHeadlessUnitTestPass() || engine == nullptr)
        return;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        delete engine;
        return;
    }

    auto state = std::make_shared<DeleteState>();
    state->engine = engine;

    const bool posted = juce::MessageManager::callAsync ([state]
    {
        {
            const std::lock_guard<std::mutex> guard (state->lock);
            if (! state->abandoned)
            {
                delete state->engine;
                state->engine = nullptr;
            }
        }
        state->done.signal();
    });

    if (posted)
    {
        if (! state->done.wait ((double) TestEngineWaits::get().messageThreadMs))
        {
            // Not deleted in time: it stays alive rather than racing the message thread.
            const std::lock_guard<std::mutex> guard (state->lock);
            state->abandoned = true;
        }
        return;
    }

    const juce::MessageManagerLock lock;
    juce::ignoreUnused (lock);
    delete engine;
}

//==============================================================================
namespace
{
std::mutex sharedThreadMutex;
sorvel::threading::HeadlessMessageThread* sharedThread = nullptr;  // guarded by sharedThreadMutex
int sharedThreadCount = 0;                                         // guarded by sharedThreadMutex
} // namespace

SharedMessageThreadLease acquireSharedMessageThread()
{
    SharedMessageThreadLease lease;

    if (! sorvel::isHeadlessRunEnvironment())
        return lease;

    const std::lock_guard<std::mutex> guard (sharedThreadMutex);
    lease.holdsReference = true;

    using sorvel::threading::HeadlessMessageThread;

    if (sharedThread != nullptr)
    {
        ++sharedThreadCount;
    }
    else if (HeadlessMessageThread::getRunningInstance() != nullptr)
    {
        lease.usesForeignThread = true;
    }
    else
    {
        sharedThread = new HeadlessMessageThread ({}, 5000);
        sharedThreadCount = 1;
    }

    return lease;
}

void releaseSharedMessageThread (SharedMessageThreadLease& lease)
{
    if (! lease.holdsReference || lease.usesForeignThread)
        return;

    lease.holdsReference = false;
    sorvel::threading::HeadlessMessageThread* last = nullptr;
    {
        const std::lock_guard<std::mutex> guard (sharedThreadMutex);
        if (--sharedThreadCount == 0)
            last = sharedThread;
    }

    if (last == nullptr)
        return;

    // Let work the fixtures queued finish before the thread goes.
    const auto& waits = TestEngineWaits::get();
    for (int i = 0; i < waits.leaseDrainPolls && ! last->isQueueEmpty(); ++i)
        std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (waits.leaseDrainPollMs));

    const std::lock_guard<std::mutex> guard (sharedThreadMutex);
    if (sharedThread == last && sharedThreadCount == 0)
    {
        delete sharedThread;
        sharedThread = nullptr;
    }
}

sorvel::threading::HeadlessMessageThread* getSharedTestMessageThread()
{
    const std::lock_guard<std::mutex> guard (sharedThreadMutex);
    return sharedThread;
}
