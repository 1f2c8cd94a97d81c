#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace sorvel
{

/**
    The undo stack a node graph records its edits in. The editing UI forwards
    to a juce::UndoManager; graphs without history use NullUndoHost.
*/
class IUndoHost
{
public:
    virtual ~IUndoHost() = default;

    /** Opens a new transaction; later actions belong to it. Message thread. */
    virtual void beginNewTransaction (const juce::String& name) = 0;

    /** Wraps the two callbacks in one undoable action and performs it (doFn runs at once). */
    virtual void perform (const juce::String& name, std::function<void()> doFn, std::function<void()> undoFn) = 0;

    /** Takes ownership of the action and performs it; false (action deleted) when it fails or is null. */
    virtual bool perform (juce::UndoableAction* action, const juce::String& name) = 0;

    /** Undoes the last transaction; false when there was nothing to undo. */
    virtual bool undo() = 0;

    /** Redoes the last undone transaction; false when there was nothing to redo. */
    virtual bool redo() = 0;

    /** True when undo would do something. */
    virtual bool canUndo() const = 0;

    /** True when redo would do something. */
    virtual bool canRedo() const = 0;

    /** Undoes the open transaction without keeping it for redo; false while none is open. */
    virtual bool undoCurrentTransactionOnly() = 0;

    /** Empties undo and redo history. The graph calls it once, in its destructor. */
    virtual void clearUndoHistory() = 0;
};

} // namespace sorvel
