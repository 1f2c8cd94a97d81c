#include "GraphClock.h"

#include <juce_core/juce_core.h>

namespace sorvel
{

int64_t SystemGraphClock::nowMs() const
{
    return static_cast<int64_t> (juce::Time::getMillisecondCounter());
}

const SystemGraphClock& SystemGraphClock::instance()
{
    static const SystemGraphClock clock;
    return clock;
}

} // namespace sorvel
