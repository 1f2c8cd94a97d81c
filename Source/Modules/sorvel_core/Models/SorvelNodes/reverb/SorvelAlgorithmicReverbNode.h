#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>

#include "DattorroPlateEngine.h"
#include "FDNReverbEngine.h"
#include "SorvelAlgorithmicReverbParameters.h"

#include <atomic>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    Algorithmic reverberation: "Hall", "Room" and "Chamber" on the eight-line
    FDN engine, "Plate" on the two-half plate engine, with pre-delay, damping,
    bass decay, width and modulation. A change between the two engines
    crossfades over 20 ms; a change among the FDN's room types is immediate
    and keeps the tail.

    Up to 8 channels: a surround block is folded down to the engines' stereo
    and folded back up by fixed tables that leave channel 3 (the LFE) dry of
    reverb; the widest graph input it accepts is 8 channels (a wider one
    fails the build instead of losing channels). Blocks longer than the
    prepared work buffer are processed in pieces of it.

    Threads: setters, loadState and the render flush run on the message or
    render-building thread and reach the block only through the parameter
    tree's atomics, the atomic dirty flag and the plain pending-algorithm and
    cached fields (last writer wins); preparation and resetState never run
    beside a block; processing allocates nothing and takes no lock.
*/
class SorvelAlgorithmicReverbNode : public SorvelAudioNode,
                                    public InputProvider
{
public:
    using Parameters = SorvelAlgorithmicReverbParameters;
    static constexpr int maxChannels = 8;
    static constexpr int minWorkFrames = 8192;
    static constexpr float silenceThreshold = 0.000002f;

    explicit SorvelAlgorithmicReverbNode (int32_t nodeId);
    ~SorvelAlgorithmicReverbNode() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() { return Parameters::createNodeLayout(); }
    static juce::StringArray getAlgorithmChoices() { return Parameters::algorithmNames(); }

    void setAlgorithm (int index);
    void setDecayTime (float seconds);
    void setDamping (float percent);
    void setDiffusion (float percent);
    void setWidth (float percent);
    void setPreDelay (float milliseconds);
    void setModulation (float percent);
    void setBassDecay (float multiplier);
    void setMix (float wetFraction);

    /** Processes the buffer in place over min(buffer channels, channel count)
        channels; an unprepared node leaves it unchanged. Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    /** The block frame on an engine block view: poll, engine choice, dry/wet. */
    void processBlock (const AudioView& block);

    /** Clears both engines, the work buffer, the idle state, any crossfade and
        the pre-delay. Never beside a block. */
    void resetState();

    /** The silence skip: on after construction; the processing core turns it
        off so rendered tails are computed in full. */
    std::atomic<bool> idleDetectionEnabled { true };

    /** The largest absolute sample over the block. */
    static float measurePeak (const AudioView& block) noexcept;

    /** Stereo input of the engines from c channels (fold-down table). */
    void downmixToStereo (const AudioView& block, int channels, int start, int count) noexcept;
    /** Channels from the engines' stereo (fold-up table). */
    void upmixFromStereo (const AudioView& block, int channels, int start, int count) noexcept;

    // Inspection (tests and meters).
    const FDNReverbEngine& getFDNEngine() const noexcept       { return fdnEngine; }
    const DattorroPlateEngine& getPlateEngine() const noexcept { return plateEngine; }
    bool isPlateCurrent() const noexcept                       { return currentEngine == &plateEngine; }
    int getCrossfadeLength() const noexcept                    { return crossfadeLength; }
    int getCrossfadeRemaining() const noexcept                 { return crossfadeRemaining; }
    int getPreDelaySamples() const noexcept                    { return preDelaySamples; }
    bool isTailSilent() const noexcept                         { return tailSilent; }
    float getOutputPeakLeft() const noexcept                   { return peakLeft; }
    float getOutputPeakRight() const noexcept                  { return peakRight; }
    float getCachedDecayTime() const noexcept                  { return cachedDecayTime; }
    int getCachedAlgorithm() const noexcept                    { return cachedAlgorithm; }

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    bool loadState (const juce::ValueTree& state) override;
    int getMinimumOutputChannels() const override { return 2; }
    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    uint64_t computeParameterHash() const override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    int getNumInputChannels() const override  { return channelCount.load(); }
    int getNumOutputChannels() const override { return juce::jmax (channelCount.load(), 2); }
    int getLatencySamples() const override    { return 0; }
    double getTailLengthSeconds() const override;
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    int getMaxSupportedChannels() const override { return maxChannels; }
    void updateChannelConfiguration (int inputs, int outputs) override;
    bool usesEqualPowerMix() const override { return true; }

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    void bindRawParameters();
    void copyRawParameterValues();
    void pollParameterChanges() noexcept;
    void pushParametersToEngine() noexcept;
    void applyPendingAlgorithm() noexcept;
    void setPreDelayLine (float milliseconds) noexcept;
    void processWet (const AudioView& block, bool inputSilent) noexcept;
    void applyPreDelay (const AudioView& block, int channels) noexcept;
    void runEngines (int start, int count) noexcept;

    FDNReverbEngine fdnEngine;
    DattorroPlateEngine plateEngine;
    ReverbEngine* currentEngine = nullptr;
    ReverbEngine* previousEngine = nullptr;
    int crossfadeLength = 960, crossfadeRemaining = 0;
    int pendingAlgorithm = 0;

    float cachedDecayTime = 2.0f, cachedDamping = 50.0f, cachedDiffusion = 70.0f, cachedWidth = 80.0f,
          cachedPreDelay = 20.0f, cachedModulation = 30.0f, cachedBassDecay = 1.0f;
    int cachedAlgorithm = 0;

    std::atomic<float>* rawDecayTime = nullptr;
    std::atomic<float>* rawDamping = nullptr;
    std::atomic<float>* rawDiffusion = nullptr;
    std::atomic<float>* rawWidth = nullptr;
    std::atomic<float>* rawPreDelay = nullptr;
    std::atomic<float>* rawModulation = nullptr;
    std::atomic<float>* rawBassDecay = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawAlgorithm = nullptr;

    std::atomic<bool> parametersDirty { true };
    std::atomic<int> channelCount { 2 };
    std::atomic<int> inputNodeId { 0 };

    juce::AudioBuffer<float> workBuffer;
    std::vector<float> scratchLeft, scratchRight;
    std::unique_ptr<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>> preDelayLine;
    int preDelayChannels = 0, preDelaySamples = 0;
    float peakLeft = 0.0f, peakRight = 0.0f;
    bool tailSilent = false;
    int silentBlockCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelAlgorithmicReverbNode)
};

} // namespace SorvelNodes
