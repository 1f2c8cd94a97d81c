#pragma once

#include "SorvelTapProcessingCore.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace SorvelNodes
{

/**
    Averaged magnitude spectrum on 128 logarithmic display points
    ("SpectrumTap"). The channels are mixed to mono into a ring; once a hop
    (a quarter of the FFT size) has arrived, at most one Blackman-Harris
    windowed transform runs per block. Levels span 80 dB mapped to 0..1 and
    are averaged over transforms. All buffers are sized at construction: the
    FFT order is fixed for the core's life.
*/
class SorvelSpectrumTapProcessingCore : public SorvelTapProcessingCore
{
public:
    SorvelSpectrumTapProcessingCore (int32_t nodeId, int fftOrder = SorvelTapParameters::defaultFftOrder);
    ~SorvelSpectrumTapProcessingCore() override;

    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::String getName() const override { return "SpectrumTap"; }

    int getFftOrder() const noexcept { return fftOrder; }
    int getFftSize() const noexcept  { return fftSize; }
    /** The display position (in bins) of point i, as the last prepare set it. */
    float getDisplayBinPosition (int i) const noexcept { return displayBins[(size_t) std::clamp (i, 0, 127)]; }

protected:
    void prepareAnalysis (double sampleRate, int blockSize) override;
    void analyseBlock (const AudioView& block) override;
    void resetAnalysis() override;

private:
    void buildDisplayBins() noexcept;
    void runTransform() noexcept;
    void publish() noexcept;

    const int fftOrder, fftSize, hopSize;
    juce::dsp::FFT fft;
    juce::dsp::WindowingFunction<float> window;
    std::vector<float> ring, work, averaged;
    std::array<float, SorvelTapParameters::displayPoints> displayBins {};
    float averagingFactor = SorvelTapParameters::spectrumAveraging.defaultValue;
    float minFreq = SorvelTapParameters::minFreq.defaultValue;
    float maxFreq = SorvelTapParameters::maxFreq.defaultValue;
    float publishRateHz = SorvelTapParameters::spectrumPublishRateHz.defaultValue;
    int32_t writePosition = 0, hopCounter = 0, samplesSincePublish = 0, publishInterval = 1;
    float nyquist = 22050.0f;
};

/**
    Recent left/right pairs for a goniometer ("VectorScopeTap"): 48 points
    that fade towards the origin between snapshots, with correlation, width
    and the RMS of left, right, mid and side. A mono signal draws (x, x).
*/
class SorvelVectorScopeTapProcessingCore : public SorvelTapProcessingCore
{
public:
    explicit SorvelVectorScopeTapProcessingCore (int32_t nodeId);

    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::String getName() const override { return "VectorScopeTap"; }

protected:
    void prepareAnalysis (double sampleRate, int blockSize) override;
    void analyseBlock (const AudioView& block) override;
    void resetAnalysis() override;

private:
    static constexpr int numPoints = SorvelTapParameters::vectorPoints;

    void addPair (float left, float right) noexcept;
    void publish (int channels) noexcept;

    float decayRate = SorvelTapParameters::decayRate.defaultValue;
    float averagingFactor = SorvelTapParameters::vectorAveraging.defaultValue;
    float publishRateHz = SorvelTapParameters::vectorPublishRateHz.defaultValue;
    std::array<float, 2 * numPoints> points {};
    int32_t pointWriteIndex = 0;
    float sumLR = 0, sumLL = 0, sumRR = 0;
    int32_t pairCount = 0;
    float sumL2 = 0, sumR2 = 0, sumMid2 = 0, sumSide2 = 0;
    int32_t rmsCount = 0, samplesSincePublish = 0, publishInterval = 1;
};

/**
    A triggered oscilloscope ("WaveformScopeTap"). Modes: 0 auto (level
    triggers plus a forced capture every auto-trigger timeout), 1 normal
    (level triggers, re-armed by hysteresis and after each capture), 2 single
    (one capture until re-armed); other values never trigger. Each snapshot
    reduces the capture of the trigger channel to 56 min/max columns. All
    buffers are sized for 16 channels × 4096 frames at construction.
*/
class SorvelWaveformScopeTapProcessingCore : public SorvelTapProcessingCore
{
public:
    explicit SorvelWaveformScopeTapProcessingCore (int32_t nodeId);

    void setParameterValue (const juce::String& id, float value) override;
    float getParameterValue (const juce::String& id) const override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    juce::String getName() const override { return "WaveformScopeTap"; }

    /** Arms the trigger again (single mode). Any thread; taken by the next block. */
    void requestRearm() noexcept { rearmRequested.store (true); }
    bool isCapturing() const noexcept { return capturing; }

protected:
    void prepareAnalysis (double sampleRate, int blockSize) override;
    void analyseBlock (const AudioView& block) override;
    void resetAnalysis() override;

private:
    static constexpr int maxFrames = SorvelTapParameters::waveformMaxFrames;
    static constexpr int maxCh = SorvelTapParameters::maxChannels;

    float* captureChannel (int c) noexcept { return capture.data() + (size_t) c * maxFrames; }
    float* historyChannel (int c) noexcept { return history.data() + (size_t) c * maxFrames; }
    void startCapture() noexcept;
    void publish (int channels) noexcept;
    void recomputeTimings() noexcept;

    int32_t triggerMode = 0;
    float triggerLevel = SorvelTapParameters::triggerLevel.defaultValue;
    float triggerHysteresis = SorvelTapParameters::triggerHysteresis.defaultValue;
    int32_t triggerChannel = 0;
    float preTriggerPercent = SorvelTapParameters::preTriggerPercent.defaultValue;
    int32_t captureLength = (int32_t) SorvelTapParameters::captureLength.defaultValue;
    float publishRateHz = SorvelTapParameters::waveformPublishRateHz.defaultValue;
    float autoTriggerTimeoutMs = SorvelTapParameters::autoTriggerTimeoutMs.defaultValue;
    std::atomic<bool> rearmRequested { false };
    std::vector<float> capture, history;
    bool capturing = false;
    int32_t triggerPosition = 0, capturePosition = 0, ringPosition = 0, samplesSinceTrigger = 0;
    bool armed = true;
    int32_t publishInterval = 1, autoTriggerTimeout = 4800, samplesSincePublish = 0;
};

} // namespace SorvelNodes
