#pragma once

#include <sorvel_core/Models/SorvelNodes/base/LoudnessConsumer.h>
#include <sorvel_core/Models/SorvelNodes/base/NormalizationSettings.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelNormalizationParameters.h"

namespace SorvelNodes
{

/**
    Scales its input by one gain that brings a measured property of the source
    (peak, RMS or integrated loudness) to a target level. The measurements are
    fed through LoudnessConsumer; the node measures nothing itself.

    The gain follows the parameters lazily: every change only marks it dirty
    and the next block recomputes it; the block then glides to it over 50 ms.
    Every channel of a block gets the gain, however wide the block is.

    Threads: settings are guarded by a recursive lock; setSourceLoudness may be
    called from any thread; the processing thread alone recomputes the gain.
*/
class SorvelNormalizationNode : public SorvelAudioNode,
                                public LoudnessConsumer
{
public:
    SorvelNormalizationNode (int32_t nodeId, const NormalizationSettings& settings);
    ~SorvelNormalizationNode() override;

    /** The normalisation parameters (SorvelNormalizationParameters) with defaults as their defaults. */
    static ParameterLayout createNormalizationParameterLayout (const NormalizationSettings& defaults);

    void setNormalizationSettings (const NormalizationSettings& newSettings);
    NormalizationSettings getNormalizationSettings() const;

    /** Applies the gain to every channel of buffer. Processing thread. */
    void processNormalization (juce::AudioBuffer<float>& buffer);

    /** The same on an engine block view. Processing thread. */
    void processNormalization (const AudioView& block) { processBlock (block); }

    /** The linear gain the settings call for (clamped into 0.001 … 1000). */
    float computeGain() const;

    void setSourceLoudness (float peak, float rms, float lufs) override;
    bool needsLoudnessData() const override;
    bool hasValidSourceLoudnessForRender() const override;
    uint64_t getLoudnessToken() const override { return loudnessToken.load(); }

    bool loadState (const juce::ValueTree& state) override;
    void flushPendingParameterChangesForRender() override;
    MacroParamInfo classifyParameter (const juce::String& parameterId) const override;
    juce::String getDescription() const override { return "Audio normalization with Peak, RMS, and LUFS modes"; }
    bool prepareProcessing (double sampleRate, int blockSize) override;

    audioengine::graph::NodeProperties getNodeProperties() override;
    void process (ProcessContext& context) override;
    using SorvelAudioNode::process;

private:
    class ParameterListener;

    void readSettingsFromParameters();
    void publishCustomData();
    void processBlock (const AudioView& block);

    mutable juce::CriticalSection settingsLock;
    NormalizationSettings settings;
    float gain = 1.0f;
    std::atomic<bool> gainDirty { false };
    std::atomic<uint64_t> loudnessToken { 0 };
    std::atomic<bool> loudnessValid { false };

    // One smoother for the whole block: every channel follows the same glide.
    MixSmoother gainSmoother;
    std::unique_ptr<ParameterListener> listener;
};

} // namespace SorvelNodes
