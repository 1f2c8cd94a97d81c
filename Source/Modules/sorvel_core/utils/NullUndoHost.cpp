#include "NullUndoHost.h"

#include <memory>

namespace sorvel
{

NullUndoHost& NullUndoHost::instance()
{
    static NullUndoHost host;
    return host;
}

void NullUndoHost::perform (const juce::String&, std::function<void()> doFn, std::function<void()>)
{
    if (doFn)
        doFn();
}

bool NullUndoHost::perform (juce::UndoableAction* action, const juce::String&)
{
    std::unique_ptr<juce::UndoableAction> owned (action);
    return owned != nullptr && owned->perform();
}

} // namespace sorvel
