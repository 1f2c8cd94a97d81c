#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelChannelConverterParameters.h"

#include <sorvel_core/dsp/SparseMatrix.h>
#include <sorvel_core/utils/MessageThreadRequest.h>
#include <sorvel_core/utils/WeakRefDispatchHelper.h>

#include <mutex>

namespace SorvelNodes
{

/**
    Converts a block with one channel count (1 … 64) into another through a
    routing matrix: the default conversion for the two counts and the mono
    downmix mode, or a matrix the user installed.

    Its channel counts shape the render graph, so count changes are announced
    to the graph on the message thread (one coalesced rebuild request however
    many blocks see the change). Default matrices are built and installed on
    the message thread only; the audio thread reads the published matrix
    without locks and only raises flags (a MessageThreadRequest) that the
    message thread turns into the matrix update and the rebuild request.

    Threads: matrix installs are serialised by matrixMutex; message-thread
    tasks hold only a weak reference to the node and are quiesced in the
    destructor. The processing path allocates nothing in the steady state.
*/
class SorvelChannelConverterNode : public SorvelAudioNode,
                                   public InputProvider
{
public:
    static constexpr int maxChannels = SorvelChannelConverterParameters::maxChannels;

    SorvelChannelConverterNode (int32_t nodeId, int inputChannels, int outputChannels);
    ~SorvelChannelConverterNode() override;

    /** The channel counts and the mono downmix mode (SorvelChannelConverterParameters). */
    static ParameterLayout createParameterLayout();

    void setInputChannels (int n);
    void setOutputChannels (int n);
    int getInputChannels() const noexcept;
    int getOutputChannels() const noexcept;
    int getInputChannelsForCore() const noexcept  { return getInputChannels(); }
    int getOutputChannelsForCore() const noexcept { return getOutputChannels(); }

    /** Installs a user matrix (kept until a state load decides otherwise). */
    void setMixMatrix (const SorvelDSP::SparseMatrix& matrix);
    SorvelDSP::SparseMatrix getMixMatrix() const { return converter.getMatrix(); }
    bool hasMixMatrix() const noexcept { return converter.hasMatrix(); }
    bool hasUserMatrix() const noexcept { return userMatrix.load(); }

    bool setInputNodeId (int id) override { inputNodeId = id; return true; }
    int getInputNodeId() const override { return inputNodeId.load(); }

    /** "1 to 2" style names of the current conversion. */
    juce::String getConversionName() const;

    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    void flushPendingParameterChangesForRender() override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getNumOutputChannels() const override { return getOutputChannels(); }
    int getLatencySamples() const override { return 0; }
    juce::String getDescription() const override { return "Channel Converter: " + getConversionName(); }
    bool prepareProcessing (double sampleRate, int blockSize) override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    void fetchRawPointers();
    void scheduleMatrixUpdate (int inputs, int outputs, int mode, bool notify);
    void scheduleTopologyNotification();
    void setDynamicChannelCountOnMessageThread (int count);

    /** Message thread: carries out the matrix and topology changes the audio thread saw. */
    void applyAudioThreadChanges();
    int rawMode() const noexcept;

    std::atomic<int> inputNodeId { 0 };
    SorvelDSP::MatrixConverter converter;
    juce::AudioBuffer<float> inputScratch, outputScratch;
    std::atomic<int> inputChannels { 2 }, outputChannels { 2 };
    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 512;
    std::atomic<float>* rawInputChannels = nullptr;
    std::atomic<float>* rawOutputChannels = nullptr;
    std::atomic<float>* rawMonoDownmixMode = nullptr;
    float lastSeenInputs = 2.0f, lastSeenOutputs = 2.0f, lastSeenMode = 0.0f;
    std::atomic<bool> userMatrix { false };
    std::atomic<bool> matrixUpdatePending { false }, topologyNotificationPending { false };
    bool loadingState = false;
    std::atomic<int> pendingInputs { 2 }, pendingOutputs { 2 }, pendingMode { 0 };
    std::mutex matrixMutex;
    sorvel::threading::WeakRefDispatchHelper::StatePtr quiesceState;
    std::atomic<bool> matrixChangeSeen { false }, topologyChangeSeen { false };
    std::unique_ptr<sorvel::MessageThreadRequest> audioThreadChanges;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelChannelConverterNode)
};

} // namespace SorvelNodes
