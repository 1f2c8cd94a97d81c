#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

namespace sorvel
{

/** What preset saving and undo read of a graph's state. */
class IPresetGraphStateSource
{
public:
    virtual ~IPresetGraphStateSource() = default;

    /** The graph document; format 1 is the JSON form, anything else the XML form. Message thread. */
    virtual juce::ValueTree saveGraphState (int format) = 0;

    /** The node's recorded name, else the live node's, else empty. Any thread. */
    virtual juce::String getNodeDisplayName (unsigned nodeId) = 0;

    /** Copies the node's recorded position; false without a record. Any thread. */
    virtual bool getNodePosition (unsigned nodeId, juce::Point<double>& position) = 0;

    /** How a parameter change is undone: 0 for no audio node or unknown
        parameter, else 1 to 3 from the parameter's safety. Any thread. */
    virtual int classifyParameterChange (unsigned nodeId, const juce::String& parameterId) = 0;
};

/** The graph as the preset undo actions see it; adds nothing. */
class IPresetUndoableGraph : public IPresetGraphStateSource
{
};

} // namespace sorvel
