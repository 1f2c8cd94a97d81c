#include "AudioThreadDetection.h"
#include "MessageThreadCheck.h"

#include <juce_events/juce_events.h>

#include <pthread.h>

namespace sorvel
{

namespace
{
    bool& offlineRenderWorkerMarker() noexcept
    {
        thread_local bool marker = false;
        return marker;
    }

    /** The kernel's name of the calling thread: JACK and PipeWire threads
        carry one although the framework did not create them. */
    juce::String nativeThreadName()
    {
        char name[32] = {};
        if (pthread_getname_np (pthread_self(), name, sizeof (name)) != 0)
            return {};
        return juce::String (juce::CharPointer_UTF8 (name));
    }

    juce::String currentThreadName()
    {
        if (auto* thread = juce::Thread::getCurrentThread())
            return thread->getThreadName();
        return nativeThreadName();
    }
}

bool isAudioThreadName (const juce::String& threadName)
{
    const auto name = threadName.trim().toLowerCase();
    if (name.isEmpty())
        return false;

    static const char* const notAudio[] = { "background", "timer", "worker", "pool", "load", "network",
                                            "clean", "message", "test", "retire", "reclaim", "dispatch" };
    for (auto* word : notAudio)
        if (name.contains (word))
            return false;

    static const char* const audio[] = { "juce alsa", "alsa", "jack", "pipewire", "data-loop", "audio",
                                         "asio", "wasapi", "callback", "realtime", "rt" };
    for (auto* word : audio)
    {
        const juce::String w (word);
        if (w == "rt")
        {
            // "RT" as a word of its own ("RT audio", "jack-rt"), not inside "start".
            for (auto& token : juce::StringArray::fromTokens (name, " -_:.", {}))
                if (token == "rt")
                    return true;
            continue;
        }

        if (name.contains (w))
            return true;
    }

    return false;
}

bool isLikelyAudioThread() noexcept
{
    if (isFrameworkMessageThreadNow() || offlineRenderWorkerMarker())
        return false;

    try
    {
        if (juce::Thread::getCurrentThread() == nullptr)
        {
            // A thread the framework did not create: an audio back-end's thread
            // when its name says so or it has the kernel's default name.
            const auto name = nativeThreadName();
            return isAudioThreadName (name);
        }

        return isAudioThreadName (currentThreadName());
    }
    catch (...)
    {
        return false;
    }
}

bool isRealtimeAudioThread() noexcept
{
    if (isFrameworkMessageThreadNow())
        return false;

    try
    {
        return isAudioThreadName (currentThreadName());
    }
    catch (...)
    {
        return false;
    }
}

bool isOfflineRenderWorkerThread() noexcept
{
    return offlineRenderWorkerMarker();
}

OfflineRenderWorkerScope::OfflineRenderWorkerScope() noexcept
    : previous (offlineRenderWorkerMarker())
{
    offlineRenderWorkerMarker() = true;
}

OfflineRenderWorkerScope::~OfflineRenderWorkerScope()
{
    offlineRenderWorkerMarker() = previous;
}

} // namespace sorvel
