#pragma once

#include <sorvel_core/interfaces/IUndoHost.h>

namespace sorvel
{

/**
    The undo host of graphs without history (headless runs, render clones,
    pooled processors): every change is carried out at once and nothing is
    recorded. Stateless, so one shared instance serves every thread.
*/
class NullUndoHost final : public IUndoHost
{
public:
    /** The process-wide instance, made on first use. */
    static NullUndoHost& instance();

    void beginNewTransaction (const juce::String&) override {}
    void perform (const juce::String& name, std::function<void()> doFn, std::function<void()> undoFn) override;
    bool perform (juce::UndoableAction* action, const juce::String& name) override;
    bool undo() override                            { return false; }
    bool redo() override                            { return false; }
    bool canUndo() const override                   { return false; }
    bool canRedo() const override                   { return false; }
    bool undoCurrentTransactionOnly() override      { return false; }
    void clearUndoHistory() override {}
};

} // namespace sorvel
