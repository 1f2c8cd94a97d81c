#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelBandSplitterProcessingCore.h"

#include <atomic>
#include <functional>
#include <memory>

namespace SorvelNodes
{

/**
    Splits every input channel into 2 … 8 frequency bands so that each band
    can feed its own branch of the graph. The node is the model: it owns the
    band count, the crossovers and the input channel count (1 … 8), names its
    pins, records crossover and band-count edits as undoable actions, and
    announces a changed number of output pins (once per burst of changes, on
    the message thread). It has no "mix": it routes, it does not blend.

    Output pins are band-major: pin p carries band p / inputs + 1 of input
    channel p mod inputs. The crossover DSP runs in a
    SorvelBandSplitterProcessingCore that the node owns and links to its
    parameters; the graph gives each band its own outputs through the
    band fan-out wrapper.

    Threads: edits, undo and redo on the message thread; the announcement may
    be raised on any thread; process reaches the core only inside its
    processing scope.
*/
class SorvelBandSplitterNode : public SorvelAudioNode,
                               public InputProvider
{
public:
    using Parameters = SorvelBandSplitterParameters;

    explicit SorvelBandSplitterNode (int32_t nodeId);
    ~SorvelBandSplitterNode() override;

    /** Called on the message thread after the output pins changed; the
        factory asks the graph to rebuild. */
    std::function<void()> onOutputsChanged;

    void setNumBands (int bands);
    int getNumBands() const;

    /** The frequency crossover index uses (sorted, spaced, limited by the
        core's rate); 0 outside 0 … numBands − 2. */
    float getCrossoverFrequency (int index) const;

    /** The parameter index of the crossover at a sorted position (the band
        editor maps a dragged handle with it); the position itself when out of range. */
    int getCrossoverParameterIndex (int sortedPosition) const;

    juce::String getInputPinName (int pin) const;
    juce::String getOutputPinName (int pin) const;

    /** The editors' way to change a parameter: band count and crossover edits
        are recorded as one undoable action each (consecutive edits of one
        parameter coalesce); edits of 0.001 or less record nothing. */
    void setParameterWithUndo (const juce::String& id, float value);

    /** Sets and applies a value, recording nothing (a drag in progress). */
    void setParameterValueWithoutUndo (const juce::String& id, float value);

    /** Applies a value for an undo or redo, recording nothing. */
    void applyParameterValueFromUndo (const juce::String& id, float value);

    /** Clears every crossover filter and snaps the cutoffs. Message thread. */
    void resetCrossoverFilters();

    std::shared_ptr<SorvelBandSplitterProcessingCore> getProcessingCore() const noexcept { return core; }

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getNumInputChannels() const override;
    int getNumOutputChannels() const override;
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    void updateChannelConfiguration (int inputs, int outputs) override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    class OutputsChangedDispatcher : public juce::AsyncUpdater
    {
    public:
        explicit OutputsChangedDispatcher (SorvelBandSplitterNode& n) : owner (n) {}
        void handleAsyncUpdate() override;

    private:
        SorvelBandSplitterNode& owner;
    };

    void handleParameterChanged (const juce::String& id);
    void syncCoreParameters();
    void announceOutputsChanged();
    void applyWithUndoSuppressed (const juce::String& id, float value);

    std::shared_ptr<SorvelBandSplitterProcessingCore> core;
    std::atomic<int> inputNodeId { 0 };
    std::atomic<int> numInputChannels { 1 };
    OutputsChangedDispatcher dispatcher { *this };
    std::atomic<bool> outputsChangePending { false };
    bool undoSuppressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelBandSplitterNode)
};

} // namespace SorvelNodes
