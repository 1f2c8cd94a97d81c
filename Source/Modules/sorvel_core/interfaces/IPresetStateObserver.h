#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel
{

/**
    The graph editor's side of a preset document: its view state enters and
    leaves the preset wrapper through here. Weak-referenceable, because a
    view-state task may run after the editor is gone.
*/
class IPresetStateObserver
{
public:
    virtual ~IPresetStateObserver() = default;

    /** Copies each visual component's state, position and size into its node and the graph. Message thread. */
    virtual void syncVisualNodeStateToGraph() = 0;

    /** Adds the editor state (an "EditorState" child) to the given tree. Called under the graph's node lock. */
    virtual void writeEditorState (juce::ValueTree& tree) = 0;

    /** Prepares an asynchronous preset save (not used by the graph document). */
    virtual void prepareForPresetSaveAsync() {}

    /** Restores the editor state from such a tree. Message thread. */
    virtual void readEditorState (const juce::ValueTree& tree) = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (IPresetStateObserver)
};

} // namespace sorvel
