#include "ParameterChangeNotifier.h"

namespace SorvelNodes
{

ParameterChangeNotifier::ParameterChangeNotifier()
    : clock ([] { return juce::Time::getMillisecondCounter(); })
{
}

void ParameterChangeNotifier::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

juce::uint32 ParameterChangeNotifier::now() const
{
    return clock();
}

bool ParameterChangeNotifier::insideWindow (juce::uint32 time) const noexcept
{
    const auto last = lastDelivery.load();
    // Unsigned difference: a wrapped counter never throttles.
    return last != 0 && (juce::uint32) (time - last) < quietWindowMs;
}

ParameterChangeNotifier::Action ParameterChangeNotifier::noteChange() noexcept
{
    if (insideWindow (now()))
    {
        auto current = flags.load();

        while ((current & watchingBit) != 0)
            if (flags.compare_exchange_weak (current, current | trailingBit))
                return Action::none;

        // The watch has ended, so the window has passed since the clock was
        // read: nobody would send a held change, it goes out at once.
    }

    bool expected = false;
    return pending.compare_exchange_strong (expected, true) ? Action::schedule : Action::none;
}

void ParameterChangeNotifier::markDelivered() noexcept
{
    pending = false;
    flags.fetch_or (watchingBit); // before the window opens: a change inside it must find the watch
    auto time = now();
    lastDelivery = time != 0 ? time : 1;
    ++delivered;
}

bool ParameterChangeNotifier::takeTrailingDue() noexcept
{
    if (! hasTrailingChange() || insideWindow (now()))
        return false;

    bool expected = false;
    if (! pending.compare_exchange_strong (expected, true))
        return false; // a notice is already on its way and covers the change

    flags.fetch_and (~trailingBit);
    return true;
}

bool ParameterChangeNotifier::stopWatchingIfQuiet() noexcept
{
    if (pending.load() || insideWindow (now()))
        return false;

    auto current = flags.load();

    while ((current & trailingBit) == 0)
        if (flags.compare_exchange_weak (current, 0))
            return true;

    return false;
}

void ParameterChangeNotifier::cancel() noexcept
{
    pending = false;
    flags.fetch_and (~trailingBit);
}

} // namespace SorvelNodes
