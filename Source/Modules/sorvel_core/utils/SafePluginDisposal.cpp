#include "SafePluginDisposal.h"
#include "AsyncPluginDeleter.h"

namespace sorvel
{

namespace
{
    bool disposalIsOnMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    /** The message-thread half of safeDestroyPlugin. */
    void disposeOnMessageThread (std::unique_ptr<juce::AudioPluginInstance> instance, bool wasPrepared) noexcept
    {
        // Asked first: releasing may change what the plug-in reports.
        bool neverDelete = true;

        try { neverDelete = AsyncPluginDeleter::mustQuarantine (*instance); }
        catch (...) {}

        if (wasPrepared)
        {
            try { instance->releaseResources(); }
            catch (...) { juce::Logger::writeToLog ("safeDestroyPlugin: plugin releaseResources threw"); }
        }

        try
        {
            if (! neverDelete)
                if (auto* deleter = AsyncPluginDeleter::getInstance())
                {
                    deleter->deletePluginAsync (std::move (instance));
                    return;
                }
        }
        catch (...) {}

        AsyncPluginDeleter::quarantine (std::move (instance));
    }
}

void safeDestroyPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, bool wasPrepared) noexcept
{
    if (instance == nullptr)
        return;

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        AsyncPluginDeleter::quarantine (std::move (instance));
        return;
    }

    if (disposalIsOnMessageThread())
    {
        disposeOnMessageThread (std::move (instance), wasPrepared);
        return;
    }

    auto holder = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
    bool posted = false;

    try
    {
        // Always the framework's message thread: that is where the deleter's
        // timer runs and where VST3 instances must be released.
        posted = juce::MessageManager::callAsync ([holder, wasPrepared]
        {
            if (*holder != nullptr)
                disposeOnMessageThread (std::move (*holder), wasPrepared);
        });
    }
    catch (...) {}

    if (! posted && *holder != nullptr)
        AsyncPluginDeleter::quarantine (std::move (*holder));
}

//==============================================================================
PluginDisposalHolder::PluginDisposalHolder (std::unique_ptr<juce::AudioPluginInstance> i, bool wasPrepared) noexcept
    : instance (std::move (i)), prepared (wasPrepared) {}

PluginDisposalHolder::PluginDisposalHolder (PluginDisposalHolder&& other) noexcept
    : instance (std::move (other.instance)), prepared (other.prepared) {}

PluginDisposalHolder& PluginDisposalHolder::operator= (PluginDisposalHolder&& other) noexcept
{
    if (this != &other)
    {
        dispose();
        instance = std::move (other.instance);
        prepared = other.prepared;
    }

    return *this;
}

PluginDisposalHolder::~PluginDisposalHolder()
{
    dispose();
}

void PluginDisposalHolder::dispose() noexcept
{
    safeDestroyPlugin (std::move (instance), prepared);
}

} // namespace sorvel
