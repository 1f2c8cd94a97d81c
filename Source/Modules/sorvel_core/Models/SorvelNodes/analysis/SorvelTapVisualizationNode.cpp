#include "SorvelTapVisualizationNode.h"

namespace SorvelNodes
{

SorvelTapVisualizationNode::SorvelTapVisualizationNode (int32_t id, const juce::String& type)
    : SorvelAudioNode (id, type, ParameterLayout {}, false), tapType (type)
{
}

SorvelTapVisualizationNode::~SorvelTapVisualizationNode()
{
    tapCore.reset();
}

void SorvelTapVisualizationNode::setTapCore (std::shared_ptr<SorvelTapProcessingCore> core)
{
    tapCore = std::move (core);
}

juce::ValueTree SorvelTapVisualizationNode::saveState() const
{
    auto state = SorvelAudioNode::saveState();
    state.setProperty ("tapType", tapType, nullptr);
    if (tapCore != nullptr)
        if (auto coreState = tapCore->saveState(); coreState.isValid())
            state.appendChild (coreState, nullptr);
    return state;
}

bool SorvelTapVisualizationNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    if (tapCore != nullptr)
        for (const auto& child : state)
            if (tapCore->loadState (child))
                break;
    return true;
}

audioengine::graph::NodeProperties SorvelTapVisualizationNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    props.hasAudio = false;
    props.hasMidi = false;
    props.numberOfChannels = 0;
    props.latencyNumSamples = 0;
    props.nodeID = (size_t) getNodeId();
    return props;
}

} // namespace SorvelNodes
