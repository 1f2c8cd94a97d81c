#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

namespace SorvelNodes
{

/**
    The graph's "Input" node until the dedicated input node takes its place:
    a plain audio node without parameters of its own that passes its input
    through. It lets the graph keep its id rules (Input 1, first Output 2).
*/
class StandInIoNode final : public SorvelAudioNode
{
public:
    /** typeName is "Input" (an "Output" stand-in is still an output node). */
    StandInIoNode (int32_t nodeId, const juce::String& typeName)
        : SorvelAudioNode (nodeId, typeName, ParameterLayout(), false)
    {
        setDisplayName (typeName);
    }

    bool isOutputNode() const override { return getTypeName() == "Output"; }
};

} // namespace SorvelNodes
