#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace SorvelNodes
{

/**
    Throttles "the hosted plug-in's settings changed" notices to the graph: at
    most one notice in flight, none within the quiet window after a delivery,
    and one trailing notice once the window has passed when changes arrived
    inside it, so the last change of a burst always reaches the graph. The
    owner watches the window with a timer from each delivery until
    stopWatchingIfQuiet lets it stop; a change is held only while it watches.

    noteChange may run on any thread, the plug-in's audio thread included: it
    reads the clock and does atomic operations only. The clock is injectable
    for tests (milliseconds, 0 is never a delivery time).
*/
class ParameterChangeNotifier
{
public:
    using Clock = std::function<juce::uint32()>;
    static constexpr juce::uint32 quietWindowMs = 100;

    /** What a change asks of the caller. */
    enum class Action
    {
        none,       ///< covered by a pending notice, or held for the trailing one
        schedule    ///< schedule a notice now (the pending flag is set)
    };

    ParameterChangeNotifier();

    void setClock (Clock newClock);
    juce::uint32 now() const;

    Action noteChange() noexcept;

    /** The scheduling road refused the notice: a later change may try again. */
    void scheduleFailed() noexcept { pending = false; }

    /** A notice was delivered (message thread). */
    void markDelivered() noexcept;

    /** True once, when a change was held inside the window and the window
        has passed; the pending flag is then set for the trailing notice. */
    bool takeTrailingDue() noexcept;

    /** True while changes wait for the trailing notice. */
    bool hasTrailingChange() const noexcept { return (flags.load() & trailingBit) != 0; }

    /** Ends the watch over the window (the caller stops its timer) when the
        window has passed and no change waits and no notice is pending; false
        when the watch must go on. One exchange with noteChange: a change
        either lands before it and keeps the watch, or finds the watch over
        and asks for a notice of its own. Message thread. */
    bool stopWatchingIfQuiet() noexcept;

    /** True from a delivery until stopWatchingIfQuiet ends the watch. */
    bool isWatching() const noexcept { return (flags.load() & watchingBit) != 0; }

    bool isPending() const noexcept { return pending.load(); }
    juce::uint64 getDeliveredCount() const noexcept { return delivered.load(); }

    /** Drops a pending and a trailing notice (removal). */
    void cancel() noexcept;

private:
    bool insideWindow (juce::uint32 time) const noexcept;

    // A change is held for the trailing notice only while someone watches
    // the window, so both facts live in one word and change together.
    static constexpr juce::uint32 trailingBit = 1, watchingBit = 2;

    Clock clock;
    std::atomic<bool> pending { false };
    std::atomic<juce::uint32> flags { 0 };
    std::atomic<juce::uint32> lastDelivery { 0 };
    std::atomic<juce::uint64> delivered { 0 };
};

} // namespace SorvelNodes
