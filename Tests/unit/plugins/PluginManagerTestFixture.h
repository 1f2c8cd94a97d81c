#pragma once

#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/AsyncPluginDeleter.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/SafePluginDisposal.h>
#include <sorvel_engine_bridge/Models/PluginManager/PluginManager.h>
#include <functional>
#include <memory>

namespace sorvel::tests
{

/** A catalogue over a folder of its own below the test sandbox, so no suite
    touches the user's (or another suite's) plug-in files. */
struct SandboxedPluginManager
{
    explicit SandboxedPluginManager (const juce::String& suiteName, PluginListSaveSchedule::Clock clock = {})
        : folder (suiteName)
    {
        create (std::move (clock));
    }

    /** A fresh manager over the same files, as after a restart. */
    void restart (PluginListSaveSchedule::Clock clock = {})
    {
        manager.reset();
        create (std::move (clock));
    }

    juce::File product() const { return folder.child ("Sorvel"); }
    PluginManager& operator*() { return *manager; }
    PluginManager* operator->() { return manager.get(); }

    ScopedTestFolder folder;
    std::unique_ptr<PluginManager> manager;

private:
    void create (PluginListSaveSchedule::Clock clock)
    {
        PluginManager::Options options;
        options.productFolder = product();
        options.clock = std::move (clock);
        manager = std::make_unique<PluginManager> (std::move (options));
    }
};

/** Records every scan event in order as "event" or "failed:<file>|<reason>". */
struct RecordingScanListener : public IPluginScanService::Listener
{
    void pluginScanStarted() override                      { add ("started"); if (onStarted) onStarted(); }
    void pluginScanCompleted() override                    { add ("completed"); }
    void pluginScanCancelled() override                    { add ("cancelled"); }
    void pluginListChanged() override                      { add ("listChanged"); }
    void pluginScanFailed (const juce::String& file, const juce::String& reason) override
    {
        add ("failed:" + file + "|" + reason);
    }

    juce::StringArray take()
    {
        const juce::ScopedLock sl (lock);
        auto copy = events;
        events.clear();
        return copy;
    }

    std::function<void()> onStarted;

private:
    void add (const juce::String& e)
    {
        const juce::ScopedLock sl (lock);
        events.add (e);
    }

    juce::CriticalSection lock;
    juce::StringArray events;
};

/** A settings store with a real properties file, for the "vst3Enabled" seam. */
class PluginSeamSettingsStore : public DefaultSettingsStore
{
public:
    explicit PluginSeamSettingsStore (const juce::File& file)
        : properties (file, juce::PropertiesFile::Options()) {}

    juce::PropertiesFile* getUserSettings() override { return &properties; }

    juce::PropertiesFile properties;
};

/** Where the build put our test VST3 bundles (the environment may override). */
inline juce::File testVst3Folder()
{
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_VST3_DIR", {}).trim();
   #ifdef SORVEL_TEST_VST3_DIR
    if (fromEnvironment.isEmpty())
        fromEnvironment = SORVEL_TEST_VST3_DIR;
   #endif
    return fromEnvironment.isEmpty() ? juce::File() : juce::File (fromEnvironment);
}

inline juce::File testGainBundle()
{
    return testVst3Folder().getChildFile ("SorvelTestGain.vst3");
}

/** Runs fn on the framework's message thread and waits (hosted instances are
    prepared, released and asked for state there). */
inline bool runOnPluginMessageThread (std::function<void()> fn)
{
    return MessageThreadInvoker::invokeBlockingOnFrameworkThread ([&fn] { fn(); }, 20000);
}

/** Waits, pumping when called on the message thread, until the predicate
    holds; false after timeoutMs. */
inline bool waitForPluginCondition (std::function<bool()> predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();

        if (mm != nullptr && mm->isThisTheMessageThread())
            mm->runDispatchLoopUntil (5);
        else
            juce::Thread::sleep (5);
    }

    return true;
}

/** Gives the instance up the way the program does and waits until the
    deleter has deleted it, so the plug-in's own thread is gone before the
    suite's leak guard counts threads. */
inline bool disposeAndDrain (std::unique_ptr<juce::AudioPluginInstance> instance, bool prepared)
{
    safeDestroyPlugin (std::move (instance), prepared);

    // Messages run in order: once this one ran, the disposal step has queued
    // the instance with the deleter.
    if (! runOnPluginMessageThread ([] {}))
        return false;

    auto* deleter = AsyncPluginDeleter::getInstanceWithoutCreating();
    return deleter == nullptr || waitForPluginCondition ([deleter] { return deleter->getPendingCount() == 0; }, 20000);
}

} // namespace sorvel::tests
