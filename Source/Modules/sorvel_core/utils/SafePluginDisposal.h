#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace sorvel
{

/** The one way to give up a hosted plug-in instance. Never throws; the caller
    owns nothing afterwards.

    On the message thread: a prepared instance is released there
    (releaseResources, an exception is logged and disposal goes on), then the
    instance is handed to the AsyncPluginDeleter, whose timer deletes it a
    tick later; plug-ins known to crash when deleted, and every instance when
    no deleter can be had, are quarantined instead. From any other thread the
    same steps are posted to the message thread. Without a message manager,
    or when the post fails, the instance is quarantined: it is never released
    or deleted on the wrong thread. */
void safeDestroyPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, bool wasPrepared) noexcept;

/** Owns one instance taken out of its user (typically under that user's
    lock) together with whether it was prepared, and disposes of both through
    safeDestroyPlugin when it goes out of scope, so an exception on the way
    out cannot leak or wrongly delete the instance. Dispose of it after
    leaving any lock: disposal may post to the message thread. */
class PluginDisposalHolder
{
public:
    PluginDisposalHolder() = default;
    PluginDisposalHolder (std::unique_ptr<juce::AudioPluginInstance> instance, bool wasPrepared) noexcept;
    PluginDisposalHolder (PluginDisposalHolder&&) noexcept;
    PluginDisposalHolder& operator= (PluginDisposalHolder&&) noexcept;
    ~PluginDisposalHolder();

    /** Disposes of the held instance now (nothing when empty). */
    void dispose() noexcept;

    bool holdsInstance() const noexcept { return instance != nullptr; }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (PluginDisposalHolder)
};

} // namespace sorvel
