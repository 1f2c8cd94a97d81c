#include "SorvelChannelSplitterNode.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
const juce::String pinsId (SorvelChannelSplitterParameters::pinsId);

float decayed (float held) { return std::isfinite (held) ? held * 0.95f : 0.0f; }
} // namespace

SorvelChannelSplitterNode::SorvelChannelSplitterNode (int32_t id)
    : SorvelAudioNode (id, "Channel Splitter", SorvelChannelSplitterParameters::createNodeLayout(), false)
{
    outputsChangedDispatcher = std::make_unique<OutputsChangedDispatcher> (*this);
    setProcessingChannels (-1);

    if (auto* raw = getRawParameterValue (pinsId))
        numOutputPins = (int) raw->load();

    getParameterState().addParameterListener (pinsId, this);
}

SorvelChannelSplitterNode::~SorvelChannelSplitterNode()
{
    getParameterState().removeParameterListener (pinsId, this);
    outputsChangedDispatcher->cancelPendingUpdate();
    outputsChangedDispatcher.reset();
    onOutputsChanged = nullptr;
}

void SorvelChannelSplitterNode::setNumOutputPins (int n, bool updateParameter)
{
    const int c = juce::jlimit (1, maxPins, n);

    if (c != numOutputPins.load())
    {
        numOutputPins = c;
        notifyOutputsChanged();
    }

    if (updateParameter)
    {
        if (auto* p = getParameterState().getParameter (pinsId))
        {
            const float normalised = p->convertTo0to1 ((float) c);
            if (std::abs (normalised - p->getValue()) > 1.0e-6f)
                p->setValueNotifyingHost (normalised);
        }
    }
}

float SorvelChannelSplitterNode::getChannelPeak (int pin) const noexcept
{
    return pin >= 0 && pin < maxPins ? heldPeaks[(size_t) pin].load() : 0.0f;
}

void SorvelChannelSplitterNode::updateChannelPeak (int pin, float peak) noexcept
{
    if (pin < 0 || pin >= maxPins)
        return;

    if (! std::isfinite (peak))
        peak = 0.0f;

    auto& held = heldPeaks[(size_t) pin];
    held.store (juce::jmax (decayed (held.load()), peak));
}

void SorvelChannelSplitterNode::decayChannelPeaks (int firstPin) noexcept
{
    for (int pin = juce::jlimit (0, maxPins, firstPin); pin < maxPins; ++pin)
        heldPeaks[(size_t) pin].store (decayed (heldPeaks[(size_t) pin].load()));
}

void SorvelChannelSplitterNode::notifyOutputsChanged()
{
    if (onOutputsChanged == nullptr)
        return;

    bool expected = false;
    if (outputsChangedPending.compare_exchange_strong (expected, true))
        outputsChangedDispatcher->triggerAsyncUpdate();
}

void SorvelChannelSplitterNode::OutputsChangedDispatcher::handleAsyncUpdate()
{
    if (node.outputsChangedPending.exchange (false) && node.onOutputsChanged != nullptr)
        node.onOutputsChanged();
}

void SorvelChannelSplitterNode::parameterChanged (const juce::String& id, float value)
{
    if (id != pinsId || ! std::isfinite (value))
        return;

    const int c = juce::jlimit (1, maxPins, (int) std::round (value));

    if (c != numOutputPins.load())
    {
        numOutputPins = c;
        notifyOutputsChanged();
    }
}

juce::ValueTree SorvelChannelSplitterNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty ("numInputChannels", numInputChannels.load(), nullptr);
    tree.setProperty ("numOutputPins", numOutputPins.load(), nullptr);
    return tree;
}

bool SorvelChannelSplitterNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    if (state.hasProperty ("numOutputPins"))
        setNumOutputPins (juce::jlimit (1, maxPins, (int) state.getProperty ("numOutputPins")), true);

    if (state.hasProperty ("numInputChannels"))
        updateChannelConfiguration (juce::jlimit (0, maxPins, (int) state.getProperty ("numInputChannels")), numOutputPins.load());

    return true;
}

uint64_t SorvelChannelSplitterNode::computeParameterHash() const
{
    return combineParameterHash (SorvelAudioNode::computeParameterHash(), (uint64_t) juce::jmax (numInputChannels.load(), 0));
}

SorvelAudioNode::MacroParamInfo SorvelChannelSplitterNode::classifyParameter (const juce::String& id) const
{
    if (id == pinsId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return { MacroParamInfo::Unclassified, MacroParamInfo::RenderOnly };
}

juce::String SorvelChannelSplitterNode::getDescription() const
{
    return "Channel Splitter: " + juce::String (numInputChannels.load()) + " ch input -> "
           + juce::String (numOutputPins.load()) + " output pins";
}

void SorvelChannelSplitterNode::updateChannelConfiguration (int inputs, int)
{
    const int c = juce::jlimit (0, maxPins, inputs);
    const int old = numInputChannels.exchange (c);
    SorvelAudioNode::updateChannelConfiguration (c, numOutputPins.load());

    if (c != old)
        notifyOutputsChanged();
}

audioengine::graph::NodeProperties SorvelChannelSplitterNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    props.hasAudio = true;
    props.numberOfChannels = numOutputPins.load();
    props.nodeID = (size_t) getNodeId();
    return props;
}

void SorvelChannelSplitterNode::process (ProcessContext& context)
{
    applyPendingBypassChanges();

    if (isBypassed())
    {
        requestStateReset();
        return;
    }

    if (! isPrepared())
    {
        context.buffers.audio.clear();
        return;
    }

    if (context.buffers.audio.getNumChannels() == 0 || context.numSamples == 0)
        return;

    const int c = juce::jmin ((int) context.buffers.audio.getNumChannels(), maxPins);

    if (c > 0 && c != numInputChannels.load())
    {
        numInputChannels = c;
        notifyOutputsChanged();
    }
}

} // namespace SorvelNodes
