#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** True when a thread name marks a real-time audio thread. The Linux names
    count ("JUCE ALSA", JACK's process and client threads, PipeWire's data
    loop) besides the generic ones ("Audio", "RT", "Callback"); names that
    mark background, timer, worker, pool, loading, network, clean-up,
    message or test threads never do. Pure: the table-driven tests call it. */
bool isAudioThreadName (const juce::String& threadName);

/** The guess of the hazard-pointer manager and the node player: true on a
    thread whose name marks it as an audio thread (the framework's name, or
    the kernel's for threads the framework did not create, as JACK and
    PipeWire call back on such threads). Never true on the message thread
    or on an offline render worker. Lock-free. */
bool isLikelyAudioThread() noexcept;

/** The generation code's guess: false on the message thread and on threads
    that the framework did not create and that carry no audio name;
    otherwise the framework thread's name decides (isAudioThreadName). */
bool isRealtimeAudioThread() noexcept;

/** True while the calling thread runs an offline render (set by
    OfflineRenderWorkerScope). Such a thread may install graphs directly. */
bool isOfflineRenderWorkerThread() noexcept;

/** Marks the calling thread as an offline render worker for its lifetime and
    restores the previous mark afterwards, also when an exception unwinds it. */
class OfflineRenderWorkerScope
{
public:
    OfflineRenderWorkerScope() noexcept;
    ~OfflineRenderWorkerScope();

    OfflineRenderWorkerScope (const OfflineRenderWorkerScope&) = delete;
    OfflineRenderWorkerScope& operator= (const OfflineRenderWorkerScope&) = delete;

private:
    const bool previous;
};

} // namespace sorvel
