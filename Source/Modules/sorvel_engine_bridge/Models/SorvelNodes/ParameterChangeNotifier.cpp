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
        trailing = true;
        return Action::none;
    }

    bool expected = false;
    return pending.compare_exchange_strong (expected, true) ? Action::schedule : Action::none;
}

void ParameterChangeNotifier::markDelivered() noexcept
{
    pending = false;
    auto time = now();
    lastDelivery = time != 0 ? time : 1;
    ++delivered;
}

bool ParameterChangeNotifier::takeTrailingDue() noexcept
{
    if (! trailing.load() || insideWindow (now()))
        return false;

    bool expected = false;
    if (! pending.compare_exchange_strong (expected, true))
        return false; // a notice is already on its way and covers the change

    trailing = false;
    return true;
}

void ParameterChangeNotifier::cancel() noexcept
{
    pending = false;
    trailing = false;
}

} // namespace SorvelNodes
