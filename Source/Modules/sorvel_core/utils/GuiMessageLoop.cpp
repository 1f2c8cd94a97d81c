#include "GuiMessageLoop.h"
#include "HeadlessMessageThread.h"
#include "RunMode.h"

#include <juce_events/juce_events.h>

namespace sorvel
{

bool isGuiMessageLoopAvailable()
{
    if (threading::HeadlessMessageThread::isCurrentThreadMessageThread())
        return true;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return false;

    if (mm->isThisTheMessageThread())
        return true;

    return mm->currentThreadHasLockedMessageManager()
        && (! threading::HeadlessMessageThread::isRunning() || isUiTestModeEnabled());
}

} // namespace sorvel
