#include "AsyncPluginDeleter.h"
#include <mutex>
#include <vector>

namespace sorvel
{

std::atomic<int> AsyncPluginDeleter::activeDeferrals { 0 };

namespace
{
    constexpr int tickIntervalMs = 100;

    std::atomic<AsyncPluginDeleter*> singleton { nullptr };

    juce::CriticalSection& creationLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    bool creating = false; // guarded by creationLock

    /** The quarantine: created once and never destroyed, so its instances'
        destructors never run, not even at process exit. */
    struct Quarantine
    {
        std::mutex lock;
        std::vector<juce::AudioPluginInstance*> instances;
    };

    Quarantine& quarantineList()
    {
        static auto* list = new Quarantine();
        return *list;
    }

    bool onMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    /** Clears a flag on every way out of a scope. */
    struct FlagScope
    {
        explicit FlagScope (bool& f) : flag (f) { flag = true; }
        ~FlagScope() { flag = false; }
        bool& flag;
    };
}

//==============================================================================
AsyncPluginDeleter* AsyncPluginDeleter::getInstance()
{
    if (auto* existing = singleton.load())
        return existing;

    const juce::ScopedLock sl (creationLock());

    if (auto* existing = singleton.load())
        return existing;

    if (creating)
    {
        jassertfalse; // asked for from inside its own construction
        return nullptr;
    }

    creating = true;
    auto* created = new AsyncPluginDeleter();
    creating = false;

    singleton.store (created);
    return created;
}

AsyncPluginDeleter* AsyncPluginDeleter::getInstanceWithoutCreating() noexcept
{
    return singleton.load();
}

void AsyncPluginDeleter::deletePluginAsync (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    if (instance == nullptr)
        return;

    {
        const juce::ScopedLock sl (lock);

        if (! closed)
        {
            pending.add (instance.release());
            instance = nullptr;
        }
    }

    if (instance != nullptr)
    {
        quarantine (std::move (instance));
        return;
    }

    if (onMessageThread())
    {
        startTimer (tickIntervalMs);
        return;
    }

    // Without a message manager the message is not delivered and the
    // instance waits in the queue until the final clean-up.
    juce::MessageManager::callAsync ([]
    {
        if (auto* deleter = getInstanceWithoutCreating())
            deleter->startTimerFromMessageThread();
    });
}

void AsyncPluginDeleter::startTimerFromMessageThread()
{
    const juce::ScopedLock sl (lock);

    if (! pending.isEmpty())
        startTimer (tickIntervalMs);
}

void AsyncPluginDeleter::drainNow()
{
    auto* deleter = getInstance();
    if (deleter == nullptr)
        return;

    {
        const juce::ScopedLock sl (deleter->lock);
        deleter->stopTimer();
        deleter->closed = true;
    }

    if (onMessageThread())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    while (deleter->deletePending (false))
    {
    }
}

void AsyncPluginDeleter::timerCallback()
{
    deletePending (true);
}

std::unique_ptr<juce::AudioPluginInstance> AsyncPluginDeleter::takeNewest()
{
    return std::unique_ptr<juce::AudioPluginInstance> (pending.removeAndReturn (pending.size() - 1));
}

bool AsyncPluginDeleter::deletePending (bool respectDeferrals)
{
    // A plug-in destructor that hands more instances over, or pumps the
    // message loop, must not start a nested destruction.
    if (isDeleting)
        return false;

    std::unique_ptr<juce::AudioPluginInstance> victim;

    {
        const juce::ScopedLock sl (lock);

        if (pending.isEmpty())
        {
            stopTimer();
            return false;
        }

        if (respectDeferrals && (closed || activeDeferrals.load() > 0))
            return false;

        victim = takeNewest();
    }

    handle (std::move (victim));
    return true;
}

void AsyncPluginDeleter::handle (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    FlagScope deleting (isDeleting);

    if (mustQuarantine (*instance))
    {
        quarantine (std::move (instance));
        return;
    }

    if (! onMessageThread())
    {
        instance.reset();
        return;
    }

    // Some plug-ins run modal loops or post UI work while they are torn
    // down; a modal, never-shown component keeps other input away meanwhile.
    auto* bracket = new juce::Component();
    bracket->enterModalState (false, nullptr, true);
    instance.reset();
    bracket->exitModalState (0);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

bool AsyncPluginDeleter::mustQuarantine (juce::AudioPluginInstance& instance)
{
    juce::String name;
    juce::PluginDescription description;

    try { name = instance.getName(); } catch (...) {}
    try { instance.fillInPluginDescription (description); } catch (...) {}

    if (name.isEmpty())
        name = description.name;

    const bool isVst3 = description.pluginFormatName == "VST3"
                     || instance.wrapperType == juce::AudioProcessor::wrapperType_VST3;

    if (! isVst3)
        return false;

    const auto text = name + " " + description.descriptiveName + " " + description.manufacturerName
                    + " " + description.fileOrIdentifier;

    for (auto* known : { "Tokyo Dawn", "TDR Nova", "TDR Molotok", "TDR Kotelnikov", "TDR VOS SlickEQ",
                         "TDR SlickEQ", "TDR Limiter 6" })
        if (text.containsIgnoreCase (known))
            return true;

    return false;
}

void AsyncPluginDeleter::quarantine (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    if (instance == nullptr)
        return;

    auto& list = quarantineList();
    std::lock_guard<std::mutex> sl (list.lock);
    list.instances.push_back (instance.release());
}

int AsyncPluginDeleter::getQuarantineCount()
{
    auto& list = quarantineList();
    std::lock_guard<std::mutex> sl (list.lock);
    return (int) list.instances.size();
}

void AsyncPluginDeleter::quarantineAll()
{
    for (;;)
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;

        {
            const juce::ScopedLock sl (lock);

            if (pending.isEmpty())
                return;

            instance = takeNewest();
        }

        quarantine (std::move (instance));
    }
}

void AsyncPluginDeleter::cleanUpDanglingPlugins()
{
    auto* deleter = getInstance();

    if (deleter == nullptr)
        return;

    deleter->stopTimer();

    {
        const juce::ScopedLock sl (deleter->lock);
        deleter->closed = true;
    }

    if (onMessageThread())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    deleter->quarantineAll();
}

int AsyncPluginDeleter::getPendingCount() const
{
    const juce::ScopedLock sl (lock);
    return pending.size();
}

bool AsyncPluginDeleter::isClosed() const
{
    const juce::ScopedLock sl (lock);
    return closed;
}

int AsyncPluginDeleter::getActiveDeferralCount() noexcept
{
    return activeDeferrals.load();
}

AsyncPluginDeleter::~AsyncPluginDeleter()
{
    stopTimer();

    bool quarantineEverything;

    {
        const juce::ScopedLock sl (lock);
        quarantineEverything = activeDeferrals.load() > 0 || closed;
    }

    if (quarantineEverything)
    {
        quarantineAll();
    }
    else if (! isDeleting)
    {
        while (deletePending (false)) {}
    }

    auto* self = this;
    singleton.compare_exchange_strong (self, nullptr);

    const juce::ScopedLock sl (lock);
    pending.clear (true);
}

//==============================================================================
ScopedDestructionDeferral::ScopedDestructionDeferral() noexcept
{
    ++AsyncPluginDeleter::activeDeferrals;
}

ScopedDestructionDeferral::~ScopedDestructionDeferral()
{
    // The count never stays negative, whatever order guards end in.
    if (AsyncPluginDeleter::activeDeferrals.fetch_sub (1) <= 0)
        AsyncPluginDeleter::activeDeferrals.store (0);
}

} // namespace sorvel
