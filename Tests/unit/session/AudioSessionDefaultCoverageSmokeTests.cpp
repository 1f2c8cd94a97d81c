#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"
#include <audio_engine/engine/Engine.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/ScratchDirRegistryFile.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>
#include <sorvel_engine_bridge/Audio/EngineStartup.h>
#include <sorvel_engine_bridge/Audio/PluginCacheLoader.h>
#include <sorvel_engine_bridge/Models/AudioSystemManager.h>
#include <sorvel_engine_bridge/Models/TransportContextManager.h>
#include <sorvel_engine_bridge/utils/RenderContextDispatch.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace sorvel::tests
{

namespace
{
/** The run-mode gate shared by the session suites. */
struct AudioSessionTestSupport
{
    bool canRun = true;
    juce::String reason;

    static AudioSessionTestSupport evaluate()
    {
        if (isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
            return { false, "GUI_ONLY mode runs tests on worker threads; AudioSession creation requires message thread operations" };
        if (isHeadlessRunEnvironment())
            return { false, "Headless mode lacks a pumped MessageManager; audioengine::Engine teardown asserts message thread "
                            "and segfaults during isolated-engine destruction" };
        return {};
    }
};

juce::String describeMode()
{
    if (isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        return "GUI_ONLY mode";
    if (isHeadlessRunEnvironment())
        return "Headless mode";
    return "Standard mode";
}

/** Standard output of this process, sent to a file for one scope. */
class StandardOutputCapture
{
public:
    explicit StandardOutputCapture (const juce::File& target) : file (target)
    {
        std::cout.flush();
        std::fflush (stdout);
        saved = ::dup (STDOUT_FILENO);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2 (fd, STDOUT_FILENO);
        ::close (fd);
    }

    juce::String finish()
    {
        std::cout.flush();
        std::fflush (stdout);
        ::dup2 (saved, STDOUT_FILENO);
        ::close (saved);
        saved = -1;
        return file.loadFileAsString();
    }

    ~StandardOutputCapture() { if (saved >= 0) finish(); }

private:
    juce::File file;
    int saved = -1;
};

/** The id of the thread that serves as "the message thread" for a worker of
    this run: the headless message thread outside UI test mode, else the
    framework's message thread. */
juce::Thread::ThreadID servingMessageThread()
{
    if (! isUiTestModeEnabled())
        if (auto* headless = threading::HeadlessMessageThread::getRunningInstance())
        {
            juce::Thread::ThreadID id = nullptr;
            headless->invokeBlocking ([&id] { id = juce::Thread::getCurrentThreadId(); return true; }, 30000);
            return id;
        }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr ? mm->getCurrentMessageThread() : nullptr;
}

/** Holds the framework's message thread inside one message until released. */
class BlockedMessageThread
{
public:
    BlockedMessageThread()
    {
        auto state = this->state;
        juce::MessageManager::callAsync ([state]
        {
            state->entered.signal();
            state->release.wait (60000);
        });
        blocked = state->entered.wait (30000);
    }

    /** Lets it go and waits until every message posted before now has run. */
    void releaseAndFlush()
    {
        state->release.signal();
        juce::WaitableEvent flushed;
        juce::MessageManager::callAsync ([&flushed] { flushed.signal(); });
        flushed.wait (30000);
    }

    bool blocked = false;

private:
    struct State { juce::WaitableEvent entered, release; };
    std::shared_ptr<State> state = std::make_shared<State>();
};
} // namespace

/** The session suites' run-mode gate always explains itself; and the offline
    session, its engine start-up and its render contexts behave in every mode
    this run is in. */
class AudioSessionDefaultCoverageSmoke : public SorvelUnitTest
{
public:
    AudioSessionDefaultCoverageSmoke() : SorvelUnitTest ("AudioSession Default Coverage Smoke", "AudioSession") {}

    void runTest() override
    {
        gateIsExplicit();
        offlineSessionWithoutMessageLoop();
        offlineSessionWithMessageLoop();
        adapterInTestRun();
        teardownRunsOnce();
        systemManagerDefersEdit();
        engineStartup();
        pluginListFiles();
        renderContextEdits();
    }

private:
    void gateIsExplicit()
    {
        beginTest ("AudioSession harness gate is explicit");
        const auto gate = AudioSessionTestSupport::evaluate();
        const auto mode = describeMode();

        expect (mode.isNotEmpty(), "Current AudioSession test mode should be describable");
        if (gate.canRun)
            expect (gate.reason.isEmpty(), "Runnable AudioSession mode should not carry a skip reason");
        else
            expect (gate.reason.isNotEmpty(), "Unsupported AudioSession mode should explain why it is skipped");

        logMessage ("AudioSession mode: " + mode + ", canRun=" + (gate.canRun ? "true" : "false")
                    + (gate.reason.isNotEmpty() ? ", reason=" + gate.reason : juce::String()));
    }

    void offlineSessionWithoutMessageLoop()
    {
        beginTest ("An offline session with no message loop makes its Edit directly; suspending leaves the transport stopped at 0");
        auto engine = TestEngineManager::createIsolatedEngine ("OfflineSessionNoLoop");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        AudioEngineDeviceAdapter adapter (*engine, &DefaultSettingsStore::instance());
        AudioSession session (*engine, adapter, true, true);
        session.setMessageThreadFactsForTesting ([] { return MessageThreadFacts {}; });  // no message manager, no headless thread

        expect (! session.hasEdit(), "creation was deferred");
        expect (session.ensureEditExists (true));
        expect (session.hasEdit());
        expect (session.getEditCreationThread() == juce::Thread::getCurrentThreadId(), "made on the calling thread");

        session.setTransportSuspended (true);
        expect (session.isOfflineRenderingMode());
        expect (! session.isTransportPlaying(), "transport stopped");
        expectEquals (session.getTransportPositionSeconds(), 0.0);
        expect (session.isPlaybackContextReady() && session.hasNonZeroEditLength(), "offline sessions never wait for playback");
        expect (! session.openSession() && session.currentGeneration() == 0);
        expect (! session.withSession ([this] { expect (false, "never called"); }));

        TransportContextManager manager;
        manager.configure (nullptr, &session);
        expect (manager.getTransport() == session.getTransportControl(), "bound to the session's transport");
        manager.configure (nullptr, nullptr);
        expect (manager.getTransport() == nullptr, "unbound");
    }

    void offlineSessionWithMessageLoop()
    {
        beginTest ("With a message loop serving the run, an offline session's Edit is made on that thread");
        auto engine = TestEngineManager::createIsolatedEngine ("OfflineSessionLoop");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        const auto expected = servingMessageThread();
        if (expected == nullptr)
        {
            markSkipped ("Offline session on the message thread", "no message loop serves this run");
            return;
        }

        AudioEngineDeviceAdapter adapter (*engine, &DefaultSettingsStore::instance());
        AudioSession session (*engine, adapter, true, true);
        expect (session.ensureEditExists (true));
        expect (session.getEditCreationThread() == expected, "made on the serving message thread");
        expect (session.getEditCreationThread() != juce::Thread::getCurrentThreadId());

        auto* transport = session.getTransportInterface();
        expect (transport != nullptr && ! transport->isPlaying());
    }

    void adapterInTestRun()
    {
        beginTest ("initialize (0, 0) in a test run gives Device Not Found and leaves the adapter offline");
        auto engine = TestEngineManager::createIsolatedEngine ("AdapterTestRun");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", "1" }, { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };
        AudioEngineDeviceAdapter adapter (*engine, &DefaultSettingsStore::instance());
        expect (! adapter.isInitialized());
        expectEquals (adapter.getHardwareDeviceName(), juce::String ("No Device"));

        const int code = adapter.initialize (0, 0);
        expectEquals (code, 1);
        expectEquals (AudioEngineDeviceAdapter::errorToString (code), juce::String ("Device Not Found"));
        expect (adapter.isInitialized() && adapter.isOfflineMode());
        expectEquals (adapter.initializeOffline(), 0);

        const auto status = adapter.getDeviceStatus();
        expect (status.isInitialized && ! status.isActive && status.latencyMs == 0.0);
        expectEquals (AudioEngineDeviceAdapter::errorToString (42), juce::String ("Unknown Error"));

        expectEquals (adapter.shutdown(), 0);
        expect (! adapter.isInitialized());
    }

    void teardownRunsOnce()
    {
        beginTest ("teardownForShutdown runs once; test runs quarantine the Edit");
        auto engine = TestEngineManager::createIsolatedEngine ("TeardownOnce");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", "1" }, { "SORVEL_GUI_ONLY", nullptr } };
        AudioEngineDeviceAdapter adapter (*engine, &DefaultSettingsStore::instance());
        AudioSession session (*engine, adapter, true, true);
        expect (session.ensureEditExists (true));

        const int before = AudioSession::getNumQuarantinedEdits();
        session.teardownForShutdown (true);
        expectEquals (AudioSession::getNumQuarantinedEdits(), before + 1, "the Edit is kept, not destroyed");
        expect (! session.hasEdit() && session.getCurrentEdit() == nullptr, "no Edit is made after teardown");

        session.teardownForShutdown (true);
        expectEquals (AudioSession::getNumQuarantinedEdits(), before + 1, "a second teardown does nothing");
    }

    void systemManagerDefersEdit()
    {
        beginTest ("An audio system manager for a batch run with deferred creation owns a session without an Edit");
        auto engine = TestEngineManager::createIsolatedEngine ("SystemManagerDeferred");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        AudioEngineDeviceAdapter adapter (*engine, &DefaultSettingsStore::instance());
        AudioSystemManager manager (*engine, adapter, true, true);
        expect (manager.isInitialised());
        auto* session = manager.getAudioSession();
        expect (session != nullptr && session->isOfflineRenderingMode() && ! session->hasEdit());

        manager.teardownForShutdown();
        expect (manager.getAudioSession() == nullptr && ! manager.isInitialised());
        manager.teardownForShutdown();
        expect (manager.getAudioSession() == nullptr);
    }

    void engineStartup()
    {
        beginTest ("Headless start-up without a plug-in list prints the warning, makes the temp folder and prunes the scratch registry");
        ScopedTestFolder scratch ("engine_startup");

        const auto registry = scratch.folder.getChildFile ("scratch-dirs.txt");
        const auto staleFolder = scratch.folder.getChildFile ("stale_scratch");
        staleFolder.createDirectory();
        ScratchDirRegistryFile::setRegistryFileForTesting (registry);
        ScratchDirRegistryFile::recordDir (staleFolder);
        expect (ScratchDirRegistryFile::readDirs().contains (staleFolder), "registered before start-up");

        getSavedPluginListFile().deleteFile();

        juce::String printed;
        EngineInitResult result;
        {
            EngineInitOptions options;
            options.applicationName = "Sorvel";
            options.headless = true;
            options.loadPluginCache = true;
            options.printPluginCacheWarning = true;

            StandardOutputCapture capture (scratch.folder.getChildFile ("stdout.txt"));
            result = initialiseAudioEngine (options);
            printed = capture.finish();
        }

        expect (printed.contains ("WARNING: No plugin cache found. External plugins won't be available.\n"), printed);
        expect (printed.contains ("\n         Run the GUI app first to scan plugins, or use --scan-plugins.\n"), printed);
        expect (result.engine != nullptr && result.engine->getTemporaryFileManager().getTempDirectory().isDirectory());
        expect (result.deviceAdapter == nullptr, "no adapter was asked for");
        expect (result.pluginManager != nullptr);
        expect (! ScratchDirRegistryFile::readDirs().contains (staleFolder), "the registry was pruned");

        ScratchDirRegistryFile::setRegistryFileForTesting ({});

        beginTest ("A batch start-up with an adapter initialises it offline");
        {
            EngineInitOptions options;
            options.applicationName = "Sorvel";
            options.headless = true;
            options.createDeviceAdapter = true;
            auto withAdapter = initialiseAudioEngine (options);
            expect (withAdapter.deviceAdapter != nullptr && withAdapter.deviceAdapter->isOfflineMode());
        }
    }

    void pluginListFiles()
    {
        beginTest ("The saved plug-in list loads by its own name; hostile or broken lists are refused and change nothing");
        ScopedTestFolder scratch ("plugin_list");
        audioengine::PluginManager manager;

        juce::PluginDescription description;
        description.name = "Kept";
        description.pluginFormatName = "VST3";
        description.fileOrIdentifier = "/opt/kept.vst3";
        juce::KnownPluginList saved;
        saved.addType (description);
        const auto good = scratch.folder.getChildFile ("PluginList.xml");
        expect (good.replaceWithText (saved.createXml()->toString()));
        expect (getSavedPluginListFile().getFileName() == "PluginList.xml", "the name the plug-in manager writes");

        expectEquals (loadPluginCacheFromFile (manager, good, false), 1);

        juce::String nested;
        for (int i = 0; i < 100000; ++i) nested << "<a>";
        struct Case { const char* name; juce::String text; };
        const Case hostile[] = { { "deep.xml", nested }, { "not_xml.xml", "this is not xml" } };

        for (auto& c : hostile)
        {
            const auto file = scratch.folder.getChildFile (c.name);
            file.replaceWithText (c.text);
            expectEquals (loadPluginCacheFromFile (manager, file, false), -1, c.name);
            expectEquals (manager.knownPluginList.getNumTypes(), 1, "the known list is left as it was");
        }

        expectEquals (loadPluginCacheFromFile (manager, scratch.folder.getChildFile ("missing.xml"), false), 0);
    }

    void renderContextEdits()
    {
        beginTest ("A render context gets exactly one Edit, however often it is asked");
        auto engine = TestEngineManager::createIsolatedEngine ("RenderContextEdits");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        auto context = std::make_shared<RenderContext>();
        juce::String error;
        expect (RenderContextDispatch::ensureEditOnMessageThread (context, *engine, error, false), error);
        auto* first = context->edit.get();
        expect (first != nullptr && error.isEmpty());
        expect (RenderContextDispatch::ensureEditOnMessageThread (context, *engine, error, false));
        expect (context->edit.get() == first, "the existing Edit is kept");
        expect (context->fileCache == nullptr, "no processed-file cache in this run");

        beginTest ("A message-thread attempt that was given up creates nothing when it runs late");
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr)
        {
            markSkipped ("Late message-thread attempt", "no message manager in this run");
            return;
        }

        ScopedEnvironment env { { "SORVEL_GUI_ONLY", "1" } };
        auto& waits = RenderContextWaits::get();
        const auto savedWaits = waits;
        waits = { 0, 0 };  // give up at once: the message thread is held below

        auto late = std::make_shared<RenderContext>();
        const int editsBefore = engine->getActiveEdits().size();
        {
            BlockedMessageThread blocked;
            expect (blocked.blocked, "the message thread is held");

            juce::String lateError;
            expect (! RenderContextDispatch::ensureEditOnMessageThread (late, *engine, lateError, false));
            expectEquals (lateError, juce::String ("Timeout waiting for Edit creation on message thread"));
            blocked.releaseAndFlush();
        }

        waits = savedWaits;
        expect (late->edit == nullptr, "the late attempts stored nothing");
        expectEquals (engine->getActiveEdits().size(), editsBefore, "and made no Edit at all");

        juce::String retryError;
        expect (RenderContextDispatch::ensureEditOnMessageThread (late, *engine, retryError, false), retryError);
        expectEquals (engine->getActiveEdits().size(), editsBefore + 1, "one Edit once the message thread answers");
    }
};

static AudioSessionDefaultCoverageSmoke audioSessionDefaultCoverageSmoke;

} // namespace sorvel::tests
