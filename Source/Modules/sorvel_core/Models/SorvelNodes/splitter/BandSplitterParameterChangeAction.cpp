#include "BandSplitterParameterChangeAction.h"
#include "SorvelBandSplitterNode.h"

#include <sorvel_core/Models/NodeGraph/interfaces/IUndoableGraphEditTarget.h>

namespace SorvelNodes
{

BandSplitterParameterChangeAction::BandSplitterParameterChangeAction (sorvel::IUndoableGraphEditTarget& t, int id, const juce::String& parameter,
                                                                      float before, float after)
    : target (t), nodeId (id), parameterId (parameter), oldValue (before), newValue (after)
{
}

bool BandSplitterParameterChangeAction::apply (float value)
{
    // Looked up on every perform and undo: the node may have been removed
    // since the edit (its record is gone at once, the object may still be
    // held by a playing generation), and then nothing is changed.
    if (target.getNodeInfo ((unsigned) nodeId) == nullptr)
        return false;

    auto* splitter = dynamic_cast<SorvelBandSplitterNode*> (target.getNodeBlocking ((uint32_t) nodeId));
    if (splitter == nullptr)
        return false;

    splitter->applyParameterValueFromUndo (parameterId, value);
    return true;
}

bool BandSplitterParameterChangeAction::perform() { return apply (newValue); }
bool BandSplitterParameterChangeAction::undo()    { return apply (oldValue); }

int BandSplitterParameterChangeAction::getSizeInUnits()
{
    return 40 + 2 * parameterId.length();
}

juce::UndoableAction* BandSplitterParameterChangeAction::createCoalescedAction (juce::UndoableAction* next)
{
    auto* other = dynamic_cast<BandSplitterParameterChangeAction*> (next);

    if (other == nullptr || other->nodeId != nodeId || other->parameterId != parameterId || &other->target != &target)
        return nullptr;

    return new BandSplitterParameterChangeAction (target, nodeId, parameterId, oldValue, other->newValue);
}

} // namespace SorvelNodes
