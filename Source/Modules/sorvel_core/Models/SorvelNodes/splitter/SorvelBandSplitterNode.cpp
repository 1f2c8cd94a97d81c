#include "SorvelBandSplitterNode.h"
#include "BandSplitterParameterChangeAction.h"

#include <sorvel_core/Models/NodeGraph/interfaces/IUndoableGraphEditTarget.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace SorvelNodes
{
namespace
{
using SplitNodeP = SorvelBandSplitterParameters;

/** Restores the flag also when an exception passes. */
struct BandSplitterUndoSuppression
{
    explicit BandSplitterUndoSuppression (bool& f) : flag (f), previous (f) { flag = true; }
    ~BandSplitterUndoSuppression() { flag = previous; }
    bool& flag;
    const bool previous;
};
} // namespace

SorvelBandSplitterNode::SorvelBandSplitterNode (int32_t id)
    : SorvelAudioNode (id, "Band Splitter", SplitNodeP::createLayout(), false),
      core (std::make_shared<SorvelBandSplitterProcessingCore> (id))
{
    core->bindNodeParameters (&getParameterState());
    core->setNumChannels (numInputChannels.load());
    SorvelAudioNode::updateChannelConfiguration (1, getNumBands());
    syncCoreParameters();
}

SorvelBandSplitterNode::~SorvelBandSplitterNode()
{
    dispatcher.cancelPendingUpdate();
    if (core != nullptr)
        core->bindNodeParameters (nullptr);
}

int SorvelBandSplitterNode::getNumBands() const
{
    return SplitNodeP::clampBands (getParameterValue (SplitNodeP::numBandsId));
}

void SorvelBandSplitterNode::setNumBands (int bands)
{
    bands = juce::jlimit (SplitNodeP::minBands, SplitNodeP::maxBands, bands);

    if (bands != (int) getParameterValue (SplitNodeP::numBandsId))
        applyWithUndoSuppressed (SplitNodeP::numBandsId, (float) bands);
}

float SorvelBandSplitterNode::getCrossoverFrequency (int index) const
{
    const int n = (int) getParameterValue (SplitNodeP::numBandsId);

    if (n < 2 || ! juce::isPositiveAndBelow (index, n - 1))
        return 0.0f;

    float stored[SplitNodeP::maxCrossovers] {}, used[SplitNodeP::maxCrossovers] {};
    const int count = juce::jmin (n - 1, SplitNodeP::maxCrossovers);

    for (int i = 0; i < count; ++i)
        stored[i] = getParameterValue (SplitNodeP::crossoverId (i));

    SplitNodeP::computeCrossoverFrequencies (stored, count, core != nullptr ? core->getSampleRate() : 0.0, used);
    return used[index];
}

int SorvelBandSplitterNode::getCrossoverParameterIndex (int position) const
{
    const int n = (int) getParameterValue (SplitNodeP::numBandsId);

    if (n < 2 || ! juce::isPositiveAndBelow (position, n - 1))
        return position;

    std::vector<std::pair<float, int>> inUse;
    for (int i = 0; i < juce::jmin (n - 1, SplitNodeP::maxCrossovers); ++i)
        inUse.emplace_back (getParameterValue (SplitNodeP::crossoverId (i)), i);

    std::sort (inUse.begin(), inUse.end());
    return inUse[(size_t) position].second;
}

juce::String SorvelBandSplitterNode::getInputPinName (int pin) const
{
    const int inputs = numInputChannels.load();

    if (! juce::isPositiveAndBelow (pin, inputs))
        return {};

    if (inputs == 1)
        return "Input";
    if (inputs == 2)
        return pin == 0 ? "Input L" : "Input R";
    return "Input " + juce::String (pin + 1);
}

juce::String SorvelBandSplitterNode::getOutputPinName (int pin) const
{
    const int inputs = juce::jmax (1, numInputChannels.load());
    const int bands = getNumBands();

    if (! juce::isPositiveAndBelow (pin, inputs * bands))
        return {};

    return "Band " + juce::String (juce::jmin (pin / inputs, bands - 1) + 1);
}

void SorvelBandSplitterNode::applyWithUndoSuppressed (const juce::String& id, float value)
{
    const BandSplitterUndoSuppression suppress (undoSuppressed);
    setParameterValue (id, value);
    handleParameterChanged (id);
}

void SorvelBandSplitterNode::setParameterWithUndo (const juce::String& id, float value)
{
    if (undoSuppressed)
    {
        setParameterValue (id, value);
        return;
    }

    if (auto* target = dynamic_cast<sorvel::IUndoableGraphEditTarget*> (graphServices))
    {
        const bool recorded = id == SplitNodeP::numBandsId || id.startsWith ("crossover");

        if (! recorded)
        {
            setParameterValue (id, value);
            handleParameterChanged (id);
            return;
        }

        const float current = getParameterValue (id);
        if (std::abs (current - value) > 0.001f)
        {
            target->getUndoHost().perform (new BandSplitterParameterChangeAction (*target, getNodeId(), id, current, value), {});
            return;
        }
    }

    setParameterValue (id, value);
    handleParameterChanged (id);
}

void SorvelBandSplitterNode::setParameterValueWithoutUndo (const juce::String& id, float value)
{
    setParameterValue (id, value);
    handleParameterChanged (id);
}

void SorvelBandSplitterNode::applyParameterValueFromUndo (const juce::String& id, float value)
{
    applyWithUndoSuppressed (id, value);
}

void SorvelBandSplitterNode::resetCrossoverFilters()
{
    if (core != nullptr)
        core->resetCrossoverFilters();
}

void SorvelBandSplitterNode::handleParameterChanged (const juce::String& id)
{
    if (id == SplitNodeP::numBandsId)
    {
        const int inputs = numInputChannels.load();
        SorvelAudioNode::updateChannelConfiguration (inputs, juce::jmax (0, inputs * getNumBands()));
        announceOutputsChanged();
    }

    syncCoreParameters();
}

void SorvelBandSplitterNode::syncCoreParameters()
{
    if (core == nullptr)
        return;

    const int n = getNumBands();
    core->setParameterValue (SplitNodeP::numBandsId, (float) n);

    for (int i = 0; i < juce::jmin (n - 1, SplitNodeP::maxCrossovers); ++i)
    {
        const float v = getParameterValue (SplitNodeP::crossoverId (i));
        if (std::isfinite (v) && v > 0.0f)
            core->setParameterValue (SplitNodeP::crossoverId (i), v);
    }
}

void SorvelBandSplitterNode::announceOutputsChanged()
{
    if (! onOutputsChanged)
        return;

    bool expected = false;
    if (outputsChangePending.compare_exchange_strong (expected, true))
        dispatcher.triggerAsyncUpdate();
}

void SorvelBandSplitterNode::OutputsChangedDispatcher::handleAsyncUpdate()
{
    if (owner.outputsChangePending.exchange (false) && owner.onOutputsChanged)
        owner.onOutputsChanged();
}

juce::ValueTree SorvelBandSplitterNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();
    tree.setProperty ("numBands", (int) getParameterValue (SplitNodeP::numBandsId), nullptr);
    tree.setProperty ("numInputChannels", numInputChannels.load(), nullptr);
    return tree;
}

bool SorvelBandSplitterNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    if (state.hasProperty ("numBands"))
    {
        const int c = juce::jlimit (SplitNodeP::minBands, SplitNodeP::maxBands, (int) state.getProperty ("numBands"));
        if (c != (int) getParameterValue (SplitNodeP::numBandsId))
            applyWithUndoSuppressed (SplitNodeP::numBandsId, (float) c);
    }

    if (state.hasProperty ("numInputChannels"))
    {
        const int c = juce::jlimit (1, SplitNodeP::maxChannels, (int) state.getProperty ("numInputChannels"));
        updateChannelConfiguration (c, c * getNumBands());
    }

    syncCoreParameters();
    return true;
}

uint64_t SorvelBandSplitterNode::computeParameterHash() const
{
    return combineParameterHash (SorvelAudioNode::computeParameterHash(), (uint64_t) juce::jmax (numInputChannels.load(), 0));
}

SorvelAudioNode::MacroParamInfo SorvelBandSplitterNode::classifyParameter (const juce::String& id) const
{
    if (id == SplitNodeP::numBandsId)
        return { MacroParamInfo::Unclassified, MacroParamInfo::Blocked };

    return { MacroParamInfo::Unclassified, MacroParamInfo::RenderOnly };
}

int SorvelBandSplitterNode::getNumInputChannels() const  { return numInputChannels.load(); }
int SorvelBandSplitterNode::getNumOutputChannels() const { return numInputChannels.load() * getNumBands(); }

juce::String SorvelBandSplitterNode::getDescription() const
{
    return "Splits audio input into multiple frequency bands using crossover filters";
}

bool SorvelBandSplitterNode::prepareProcessing (double sampleRate, int blockSize)
{
    syncCoreParameters();
    core->setNumChannels (numInputChannels.load());
    return core->prepareProcessing (sampleRate, blockSize);
}

void SorvelBandSplitterNode::updateChannelConfiguration (int inputs, int outputs)
{
    SorvelAudioNode::updateChannelConfiguration (inputs, outputs);
    numInputChannels.store (juce::jlimit (1, SplitNodeP::maxChannels, inputs));

    if (core != nullptr)
        core->setNumChannels (numInputChannels.load());

    announceOutputsChanged();
}

audioengine::graph::NodeProperties SorvelBandSplitterNode::getNodeProperties()
{
    auto props = SorvelAudioNode::getNodeProperties();
    props.numberOfChannels = getNumOutputChannels();
    props.latencyNumSamples = 0;
    return props;
}

void SorvelBandSplitterNode::process (ProcessContext& context)
{
    auto& block = context.buffers.audio;

    if (! isPrepared() || core == nullptr)
    {
        block.clear();
        return;
    }

    if (block.getNumChannels() == 0 || context.numSamples == 0 || ! copyInputOrKeep (block))
    {
        block.clear();
        return;
    }

    applyPendingBypassChanges();

    // While the core is being prepared the scope is refused and the input
    // passes as copied.
    const SorvelProcessingCore::ProcessingScope scope (*core);
    if (scope.isActive())
        core->processBuffer (block);
}

} // namespace SorvelNodes
