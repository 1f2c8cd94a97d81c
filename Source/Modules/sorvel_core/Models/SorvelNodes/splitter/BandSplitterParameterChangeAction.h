#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel { class IUndoableGraphEditTarget; }

namespace SorvelNodes
{

/**
    One undoable band-splitter edit (band count or a crossover): applies the
    new or old value to the node it finds by id in the graph, so an undo
    after the node was removed returns false and changes nothing.
    Consecutive edits of one parameter of one node coalesce into a single
    step from the first old value to the last new value.
*/
class BandSplitterParameterChangeAction : public juce::UndoableAction
{
public:
    BandSplitterParameterChangeAction (sorvel::IUndoableGraphEditTarget& target, int nodeId, const juce::String& parameterId,
                                       float oldValue, float newValue);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* nextAction) override;

private:
    bool apply (float value);

    sorvel::IUndoableGraphEditTarget& target;
    const int nodeId;
    const juce::String parameterId;
    const float oldValue, newValue;
};

} // namespace SorvelNodes
