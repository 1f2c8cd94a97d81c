#pragma once

#include <juce_events/juce_events.h>

namespace sorvel
{

/** True when the calling thread is the framework's message thread. Never
    creates the message manager: without one, no thread is the message thread.
    (A running HeadlessMessageThread is not counted; see
    HeadlessMessageThread::isCurrentThreadMessageThread for that.) */
inline bool isFrameworkMessageThreadNow()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

} // namespace sorvel
