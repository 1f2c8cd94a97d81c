#include "SorvelConvolutionReverbProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using ConvCoreP = SorvelConvolutionReverbParameters;
constexpr const char* convolutionCoreStateType = "ConvolutionReverbCore";
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelConvolutionReverbProcessingCore::createParameterLayout()
{
    return ConvCoreP::createCoreLayout();
}

SorvelConvolutionReverbProcessingCore::SorvelConvolutionReverbProcessingCore (int32_t id)
    : SorvelDelegatingProcessingCore<SorvelConvolutionReverbNode> (id, createParameterLayout())
{
}

std::shared_ptr<SorvelConvolutionReverbNode> SorvelConvolutionReverbProcessingCore::createNode()
{
    auto node = std::make_shared<SorvelConvolutionReverbNode> (getNodeId());
    node->setSynchronousIRProcessing (true);
    replayPendingState (*node);
    return node;
}

void SorvelConvolutionReverbProcessingCore::replayPendingState (SorvelConvolutionReverbNode& node)
{
    if (! pendingNodeState.isValid())
        return;

    for (const auto& child : pendingNodeState)
        if (child.isValid())
        {
            node.loadState (child);
            return;
        }
}

bool SorvelConvolutionReverbProcessingCore::onNodeAttached (SorvelConvolutionReverbNode& node)
{
    bindNodeParameters (&node.getParameterState());
    node.setSynchronousIRProcessing (true);
    replayPendingState (node);
    return false;
}

void SorvelConvolutionReverbProcessingCore::setParameterValue (const juce::String& id, float value)
{
    SorvelProcessingCore::setParameterValue (id, value);

    auto* node = getDelegateNode();

    if (node == nullptr || ! std::isfinite (value))
        return;

    if (id == "bypass")
        node->setBypass (value >= 0.5f);
    else if (id == ConvCoreP::reverseId)
        node->setReverse (value >= 0.5f);
    else if (float lo = 0.0f, hi = 0.0f; ConvCoreP::rangeFor (id.toRawUTF8(), lo, hi))
        node->setParameterValue (id, ConvCoreP::clamp (id, value));
}

juce::ValueTree SorvelConvolutionReverbProcessingCore::saveState() const
{
    auto tree = SorvelProcessingCore::saveState();

    if (auto* node = getDelegateNode())
        tree.appendChild (node->saveState(), nullptr);

    return tree;
}

bool SorvelConvolutionReverbProcessingCore::loadState (const juce::ValueTree& state)
{
    if (! state.hasType (convolutionCoreStateType))
        return false;

    if (! SorvelDelegatingProcessingCore<SorvelConvolutionReverbNode>::loadState (state))
        return false;

    if (state.hasProperty ("bypassed"))
        setBypassed ((bool) state.getProperty ("bypassed"));

    pendingNodeState = state.createCopy();

    if (auto* node = getDelegateNode())
        replayPendingState (*node);

    return true;
}

void SorvelConvolutionReverbProcessingCore::adoptNodeState (const SorvelAudioNode& graphNode)
{
    juce::ValueTree wrapper (convolutionCoreStateType);
    wrapper.appendChild (graphNode.saveState(), nullptr);
    pendingNodeState = wrapper;

    if (auto* node = getDelegateNode())
        replayPendingState (*node);
}

} // namespace SorvelNodes
