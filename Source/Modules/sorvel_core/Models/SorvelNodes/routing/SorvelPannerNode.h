#pragma once

#include <sorvel_core/utils/MessageThreadRequest.h>

#include <sorvel_core/Models/SorvelNodes/base/SmoothedParameterManager.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelPannerParameters.h"

#include <array>
#include <functional>
#include <utility>

namespace SorvelNodes
{

/**
    Places its input on a speaker layout from stereo to 7.1.4, as one point
    source (object mode) or keeping its channels apart (channel mode), by a
    position in the plane, a height, a pan law, a spread, a centre share and
    an LFE send.

    The gain calculations are pure static functions (deterministic single
    precision, no allocation, callable from the audio thread). Parameters
    reach the renderer through their raw values and a SmoothedParameterManager
    (20 ms ramps, evaluated per 256-sample sub-block and interpolated per
    sample).

    Threads: setters, listeners, state and the dispatcher's update run on the
    message thread; the renderer runs on the audio thread and crosses to the
    message thread only through the dispatcher's atomic flag and a posted
    topology task that holds a weak reference to the node.
*/
class SorvelPannerNode : public SorvelAudioNode
{
public:
    static constexpr int maxChannels = 12;
    static constexpr int subBlockSize = 256;

    enum SpeakerRole : int
    {
        None = 0, FrontLeft, FrontRight, Centre, LFE, SideLeft, SideRight, RearLeft, RearRight,
        HeightFrontLeft, HeightFrontRight, HeightRearLeft, HeightRearRight
    };

    enum OutputLayout : int { Stereo = 0, LCR, Quad, Surround51, Surround71, Atmos714 };
    enum LayoutVariant : int { SMPTE = 0, Film, CoreAudioAAC, LfeLast };
    enum PanningLaw : int { Linear = 0, EqualPower, Compromise, ZeroDB };
    enum PanningMode : int { Object = 0, Channel };

    struct LayoutRow
    {
        int layout = 0;
        int variant = 0;
        int numChannels = 2;
        std::array<int, maxChannels> roles {};
    };

    using Gains = std::array<float, maxChannels>;
    using Matrix = std::array<Gains, maxChannels>; // [input][output]

    /** Receives the node's position and height on the message thread. */
    class PanPositionListener
    {
    public:
        virtual ~PanPositionListener() = default;
        virtual void panPositionChanged (juce::Point<float> position, float height) = 0;
    };

    explicit SorvelPannerNode (int32_t nodeId);
    ~SorvelPannerNode() override;

    /** The panner's parameters (SorvelPannerParameters), for the node and its core. */
    static ParameterLayout createParameterLayout();

    //==============================================================================
    void setPanPosition (float x, float y, bool notify);
    void setPanPosition (juce::Point<float> position, bool notify = true) { setPanPosition (position.x, position.y, notify); }
    void setPanPosition3D (juce::Point<float> position, float height, bool notify);
    void setPanHeight (float height, bool notify);
    void resetPanPosition() { setPanPosition3D ({ 0.5f, 0.5f }, 0.0f, true); }
    void setLfeSend (float amount, bool notify);
    void setLayoutVariant (int variant);
    void setPanningLaw (int law);
    void setPanningMode (int mode);

    juce::Point<float> getPanPosition() const;
    float getHeightPosition() const;
    float getLfeSendAmount() const;
    int getPanningMode() const;
    int getPanningLaw() const;
    int getLayoutVariant() const;
    int getOutputLayout() const;
    bool currentLayoutHasLfe() const;
    int getStateVersion() const noexcept { return stateVersion.load(); }

    void addPanListener (PanPositionListener* listener);
    void removePanListener (PanPositionListener* listener);

    /** Optional callback before the listeners, on the message thread. */
    std::function<void (juce::Point<float>, float)> onPanPositionChanged;

    /** Asks the graph to rebuild after a channel-count change: raises a flag
        that the message thread picks up (MessageThreadRequest). Any thread,
        audio thread included: no allocation, no lock. */
    void scheduleTopologyNotification() noexcept;

    //==============================================================================
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getNumOutputChannels() const override;
    juce::String getDescription() const override { return "2D spatial panner with surround output support"; }
    bool prepareProcessing (double sampleRate, int blockSize) override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

    /** Pans the buffer in place: its first channels are the input, on return
        its first channels are the output layout's channels. Audio thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The input channel count that processAudioBuffer reads (set by the
        processing core before it hands a block over). */
    void setActiveInputChannelCount (int count) noexcept { activeInputChannels.store (count); }

    //==============================================================================
    static std::pair<float, float> computePanLawGains (float x, int law) noexcept;
    static float computeCentreGain (float x, int law) noexcept;
    static void normaliseGains (Gains& gains, int n, int law) noexcept;
    static bool layoutSupportsHeight (int layout) noexcept;
    static bool layoutHasCentre (int layout) noexcept;
    static bool layoutHasLfe (int layout) noexcept;
    static int getLayoutVariantCount() noexcept { return 4; }
    static int layoutChannelCount (int layout) noexcept;
    static const LayoutRow& findLayoutRow (int layout, int variant) noexcept;
    static int layoutForChannelCount (int numChannels) noexcept;

    void calculateSpeakerGains (float x, float y, float z, int layout, int variant, int law, int numOutputs,
                                Gains& gains, float lfeSend, float centrePercent) const noexcept;
    static void calculateSpeakerGains (float x, float y, float z, int layout, const LayoutRow& row, int law, int numOutputs,
                                       Gains& gains, float lfeSend, float centrePercent) noexcept;

    void calculateChannelPanningGains (float x, float y, int numInputs, int numOutputs, int layout, int variant, int law,
                                       Gains& gainsLeft, Gains& gainsRight, float lfeSend) const noexcept;
    static void calculateChannelPanningGains (float x, float y, int numInputs, int numOutputs, const LayoutRow& row, int law,
                                              Gains& gainsLeft, Gains& gainsRight, float lfeSend) noexcept;

    struct ChannelMatrixContext
    {
        int law = EqualPower;
        bool outputHasHeight = false;
        int lfeOutputIndex = -1;
        int numSourceInputs = 0; ///< input channels whose role is neither None nor LFE
        int numInputs = 0;
        int numOutputs = 0;
        const LayoutRow* inputRow = nullptr;
        const LayoutRow* outputRow = nullptr;
    };

    static void buildChannelModeMatrix (Matrix& matrix, float x, float z, float lfeSend, const ChannelMatrixContext& context) noexcept;
    static void applyHeightToGains (Gains& gains, float z, const LayoutRow& outputRow, int numOutputs) noexcept;

private:
    class PanPositionDispatcher : public juce::AsyncUpdater
    {
    public:
        explicit PanPositionDispatcher (SorvelPannerNode& n) : node (n) {}
        void handleAsyncUpdate() override;
        std::atomic<bool> pending { false };

    private:
        SorvelPannerNode& node;
    };

    enum SnapshotIndex { SnapX = 0, SnapY, SnapZ, SnapVariant, SnapLfe, SnapLaw, SnapMode, SnapSpread, SnapCentre, SnapCount };

    void fetchRawParameters();
    float rawOrSnapshot (int index) const;
    void notifyPosition();
    void postSnapshotToSmoothers (bool snap);
    void renderObjectMode (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, int numSamples,
                           int layout, const LayoutRow& outputRow, bool outputHasLfe, int law);
    void renderChannelMode (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, int numSamples,
                            int layout, int variant, const LayoutRow& outputRow, bool outputHasLfe, int law);

    std::array<std::atomic<float>*, SnapCount> rawParameters {};
    mutable std::atomic<std::atomic<float>*> outputLayoutRaw { nullptr };
    std::array<std::atomic<float>, SnapCount> renderSnapshot {};
    juce::Array<PanPositionListener*> listeners;

    juce::Point<float> position { 0.5f, 0.5f };
    float height = 0.0f, lfeSendAmount = 0.0f;
    int layoutVariant = 0, panningLaw = 1, panningMode = 0;
    std::atomic<int> stateVersion { 3 };

    juce::AudioBuffer<float> inputCopy, renderScratch;
    SmoothedParameterManager smoothers;
    std::array<int32_t, 6> smootherKeys {}; // panX, panY, panZ, lfeSend, spread, centerPercent
    std::atomic<int> activeInputChannels { 0 };
    std::atomic<int> cachedLayoutChannels { 2 };

    std::unique_ptr<PanPositionDispatcher> dispatcher;

    // Message thread: sets the processing channels and asks for the rebuild.
    void applyTopologyChange();
    std::unique_ptr<sorvel::MessageThreadRequest> topologyRequest;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelPannerNode)
};

} // namespace SorvelNodes
