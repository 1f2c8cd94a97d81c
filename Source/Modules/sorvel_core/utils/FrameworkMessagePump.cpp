#include "FrameworkMessagePump.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace sorvel
{

FrameworkPumpResult pumpFrameworkMessagesIfOwner (int milliseconds)
{
    static std::recursive_mutex pumping;

    std::unique_lock<std::recursive_mutex> turn (pumping, std::try_to_lock);
    if (! turn.owns_lock())
        return FrameworkPumpResult::busy;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return FrameworkPumpResult::notOwner;

    mm->runDispatchLoopUntil (milliseconds);
    return FrameworkPumpResult::pumped;
}

} // namespace sorvel
