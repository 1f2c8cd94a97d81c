#pragma once

#include <sorvel_core/Models/SorvelNodes/base/InputProvider.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/dsp/OversamplingManager.h>
#include <sorvel_core/utils/DSPErrorReporter.h>

#include "DistortionOutputGuard.h"
#include "DistortionPresetStore.h"
#include "DistortionShapers.h"
#include "SorvelDistortionParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

namespace SorvelNodes
{

/**
    The saturation effect of the graph: six waveshaping modes (Soft Clip with
    tube shaping, Hard Clip, Foldback, Bitcrusher, Rectifier, Sine), pre and
    post gain, a 30 Hz subsonic high-pass before the shaper, a tone low-pass
    after it, DC blocking, per-mode makeup gain, a 32-sample crossfade when
    the mode changes and optional oversampling of the shaper stage.

    Block order: scrub non-finite samples, subsonic, pre gain, shaper
    (oversampled in chunks of at most 4096 base samples), post gain, tone,
    DC blocking, output guard (a fast gain reduction that keeps every
    sample within ±1 without a clipping non-linearity; see
    DistortionOutputGuard), meters.

    Threads: prepareProcessing (never beside a block) sizes every buffer and
    prepares the oversampler synchronously. A block whose oversampling choice
    differs from the prepared one asks the message thread to rebuild the
    oversampler (OversamplerRebuildInvoker); blocks keep using the installed
    state meanwhile and never build or free one. The signal chain runs under
    a try-locked spin lock: a block that finds it busy passes unchanged.
*/
class SorvelDistortionNode : public SorvelAudioNode,
                             public InputProvider
{
public:
    using Parameters = SorvelDistortionParameters;
    static constexpr int maxChannels = 36;
    static constexpr int maxParameterBlock = 8192;
    static constexpr int crossfadeLength = 32;

    SorvelDistortionNode (int32_t nodeId, int mode = Parameters::softClip, float drive = Parameters::defaultDrive);
    ~SorvelDistortionNode() override;

    //==============================================================================
    /** Also moves the tone between the two mode-family defaults (2000 Hz and
        16000 Hz for the bit crusher) when it sits at the old family's default. */
    void setMode (int mode);
    int getMode() const;
    void setDrive (float drive);
    float getDrive() const;
    void setBitDepth (float bits);
    float getBitDepth() const;
    void setSampleRateReduction (float amount);
    float getSampleRateReduction() const;
    void setOversamplingQuality (int quality);
    int getOversamplingQuality() const;
    void setPreGain (float db);
    float getPreGain() const;
    void setPostGain (float db);
    float getPostGain() const;
    void setTone (float hz);
    float getTone() const;
    /** tone = 100 × 160^x for x in 0 … 1. */
    void setToneMusical (float x);
    float getToneMusical() const;
    void setTubeAsymmetry (float amount);
    float getTubeAsymmetry() const;
    void setTubeHarmonics (float amount);
    float getTubeHarmonics() const;
    void setDCBlockingEnabled (bool enabled);
    bool isDCBlockingEnabled() const;

    static int getRecommendedOversamplingForMode (int mode) noexcept { return Parameters::recommendedOversampling (mode); }
    static juce::String getOversamplingQualityName (int quality);
    static juce::String getDistortionModeName (int mode);

    /** The bit crusher's hold rate in Hz for a reduction amount: falls
        logarithmically from 22050 Hz to 200 Hz at 1; amount ≤ 0 gives the
        sample rate (48000 when that is not positive). */
    static double computeBitcrushTargetHz (float amount, double sampleRate) noexcept;

    //==============================================================================
    float getInputLevel() const noexcept      { return finiteOrZero (inputLevel.load()); }
    float getOutputLevel() const noexcept     { return finiteOrZero (outputLevel.load()); }
    float getSaturationAmount() const noexcept { return finiteOrZero (saturation.load()); }
    double getCurrentSampleRate() const noexcept { return getSampleRate(); }

    sorvel::DSPErrorReporter& getErrorReporter() noexcept { return errors; }
    bool hasProcessingErrors() const noexcept { return errors.hasErrors(); }
    void clearProcessingErrors() noexcept { errors.reset(); }

    /** The node's named presets (made with the node, destroyed with it). */
    DistortionPresetStore& getPresetStore() noexcept { return *presetStore; }

    /** The oversampling manager (null before the first preparation). */
    SorvelDSP::OversamplingManager* getOversamplingManager() noexcept { return oversampling.get(); }

    /** For tests: skips the final output guard. */
    void setOutputClampDisabled (bool disabled) noexcept { outputClampDisabled = disabled; }

    /** Processes the buffer in place (no dry/wet mix). Audio or render thread. */
    void processAudioBuffer (juce::AudioBuffer<float>& buffer);

    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

    //==============================================================================
    /** Migrates a tone stored by the older normalised control (0 … 1) to Hz,
        then loads as the base does. */
    bool loadState (const juce::ValueTree& state) override;
    void flushPendingParameterChangesForRender() override;
    void onParametersUpdatedForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    void onBypassChanged (bool newState) override;
    void requestStateReset() override;
    int getLatencySamples() const override;
    juce::String getDescription() const override;
    bool prepareProcessing (double sampleRate, int blockSize) override;
    void updateChannelConfiguration (int inputs, int outputs) override;

    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    std::unique_ptr<DistortionPresetStore> presetStore = std::make_unique<DistortionPresetStore>();

    struct OversamplerConfig
    {
        int type = -1, channels = -1, linearPhase = -1;
        bool operator== (const OversamplerConfig& o) const noexcept { return type == o.type && channels == o.channels && linearPhase == o.linearPhase; }
    };

    /** Runs a requested oversampler rebuild on the message thread. */
    struct OversamplerRebuildInvoker : public juce::AsyncUpdater
    {
        explicit OversamplerRebuildInvoker (SorvelDistortionNode& n) : node (n) {}
        void handleAsyncUpdate() override { node.rebuildOversampler(); }
        SorvelDistortionNode& node;
    };

    static float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }
    float raw (std::atomic<float>* p, float fallback) const noexcept { return p != nullptr ? p->load() : fallback; }
    int currentModeIndex() const noexcept;
    OversamplerConfig wantedConfig() const noexcept;
    void requestRebuildIfChanged() noexcept;
    void rebuildOversampler();
    void refreshRawPointers();
    void resetShaperStates() noexcept;
    void snapSmoothers() noexcept;

    void runLockedSignalChain (const AudioView& block) noexcept;
    float processShaper (const AudioView& block, int mode, bool allowOversampling) noexcept;
    float shape (int mode, float x, float d, float a, float h, int channel) noexcept;
    void applyGainStage (juce::dsp::Gain<float>& gain, float& storedDb, float db, const AudioView& block) noexcept;
    void applyToneFilter (const AudioView& block) noexcept;
    void applyDcBlocking (const AudioView& block, bool forced) noexcept;

    std::atomic<int> inputNodeId { 0 };
    std::unique_ptr<SorvelDSP::OversamplingManager> oversampling;
    OversamplerRebuildInvoker rebuildInvoker { *this };
    OversamplerConfig applied;
    OversamplerConfig requested;
    std::atomic<bool> rebuildPending { false };
    double requestedRate = 44100.0;
    int requestedBlock = 512;
    bool destroying = false;
    juce::SpinLock processingLock;

    std::atomic<float>* rawDrive = nullptr;
    std::atomic<float>* rawMode = nullptr;
    std::atomic<float>* rawBits = nullptr;
    std::atomic<float>* rawReduction = nullptr;
    std::atomic<float>* rawQuality = nullptr;
    std::atomic<float>* rawPreGain = nullptr;
    std::atomic<float>* rawPostGain = nullptr;
    std::atomic<float>* rawTone = nullptr;
    std::atomic<float>* rawAsymmetry = nullptr;
    std::atomic<float>* rawHarmonics = nullptr;
    std::atomic<float>* rawDcBlocking = nullptr;
    std::atomic<float>* rawMixValue = nullptr;

    juce::SmoothedValue<float> driveSmoother, toneSmoother, asymmetrySmoother, harmonicsSmoother;
    std::array<float, maxParameterBlock> driveValues {}, asymmetryValues {}, harmonicsValues {};

    std::array<DistortionShapers::AntiAliasState, maxChannels> hardClipStates {}, foldbackStates {};
    std::array<DistortionShapers::BitCrushState, maxChannels> crushStates {};
    float crushBits = 8.0f;
    double crushRate = 48000.0;

    // Mode crossfade: from and to run side by side for crossfadeLength samples.
    int lastMode = -1, fadeFrom = -1, fadeTo = -1;
    bool crossfading = false, fadeActive = false;
    float fadeProgress = 0.0f;

    juce::dsp::StateVariableTPTFilter<float> subsonicFilter, toneFilter;
    float storedToneCutoff = 0.0f;
    juce::dsp::Gain<float> preGain, postGain;
    float storedPreDb = 0.0f, storedPostDb = 0.0f;
    std::array<juce::dsp::IIR::Filter<float>, maxChannels> dcBank20, dcBank35;
    bool forcedDcLastBlock = false;
    bool outputClampDisabled = false;
    DistortionOutputGuard outputGuard;

    std::atomic<float> inputLevel { 0.0f }, outputLevel { 0.0f }, saturation { 0.0f };
    sorvel::DSPErrorReporter errors;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelDistortionNode)
};

} // namespace SorvelNodes
