#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace SorvelAudio
{

/** Whether curve work may finish later on the message thread. */
enum class EQMatchUpdatePolicy : int
{
    AsyncAllowed = 0,
    SynchronousNoAsync = 1
};

/**
    Matches the long-term spectrum of an input to that of a reference
    recording with a correction filter: the face the input node uses.

    This is the least matcher that keeps that face: it loads, saves and
    restores references and input spectra (with their bounds checks), measures
    long-term spectra, and runs a correction filter with the real filter's
    latency (FFT size / 2 samples) and a flat response. The spectral
    correction itself comes with the spectrum-analysis subsystem.

    Threads: processBlock on the audio thread (no lock, no allocation);
    everything else on the message or render thread, never while the same
    matcher processes a block when it changes the preparation.
*/
class EQMatcher
{
public:
    static constexpr int maxReferenceChannels = 8;
    static constexpr int64_t maxReferenceSamples = 115200000;
    static constexpr double maxStoredSampleRate = 384000.0;

    EQMatcher();
    ~EQMatcher();

    /** Prepares the filter; picks the FFT size for the rate (2048 at 44.1
        and 48 kHz, 4096 at 96 kHz, 8192 at 192 kHz). */
    void prepare (double sampleRate, int blockSize, int numChannels, const juce::AudioChannelSet& layout);
    bool isInitialized() const noexcept { return initialized.load(); }
    int getFFTSize() const noexcept { return fftSize.load(); }

    /** Loads a reference recording through the safe ingest (default limits). */
    bool loadReference (const juce::File& file);
    void clearReference();
    bool hasReference() const noexcept { return referencePresent.load(); }
    juce::String getReferenceName() const;
    double getReferenceSampleRate() const;

    /** The reference audio as text: channels (int32), samples (int32),
        rate (float64), then the float32 samples channel after channel, all
        little-endian, as juce::MemoryBlock::toBase64Encoding. Empty without one. */
    juce::String getReferenceAudioBase64() const;

    /** Restores a reference from getReferenceAudioBase64 text. Refuses (with
        a WARN line) fewer than 16 bytes, 1..8 channels and 1..115,200,000
        samples violated, data shorter than declared, or a rate outside
        0..384000 without a usable fallback. */
    bool loadReferenceFromBase64 (const juce::String& text, const juce::String& name, double fallbackSampleRate);

    /** Sets the input spectrum from raw values (non-finite or ≤ 0 become
        1e-10); an empty vector clears it. */
    void setInputSpectrumData (std::vector<float> values, double sampleRate, EQMatchUpdatePolicy policy);

    /** Sets the input spectrum from a stored contour. */
    void setInputContourSpectrum (std::vector<float> values, double sampleRate, EQMatchUpdatePolicy policy);

    /** Measures the buffer's long-term spectrum and sets it as the input spectrum. */
    bool analyzeAndSetInputSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                     const juce::AudioChannelSet& layout, EQMatchUpdatePolicy policy);

    std::vector<float> getInputSpectrum() const;
    double getInputSpectrumSampleRate() const;
    bool hasInputSpectrum() const noexcept { return inputSpectrumPresent.load(); }

    /** A reference and an input spectrum are set and the matcher is prepared. */
    bool isReadyToProcess() const noexcept;

    /** Runs the active correction filter on the block in place. Audio thread. */
    void processBlock (const juce::dsp::AudioBlock<float>& block) noexcept;

    void setStrength (float strength);
    float getStrength() const noexcept { return strength.load(); }
    void setNoiseFloor (float dB);
    float getNoiseFloor() const noexcept { return noiseFloorDb.load(); }
    void setSilenceThreshold (float dB);
    float getSilenceThreshold() const noexcept { return silenceThresholdDb.load(); }

    bool hasActiveIR() const noexcept { return activeIR.load(); }
    bool hasActiveIRCached() const noexcept { return activeIR.load(); }

    /** Builds the correction curve and filter now and makes it active; false
        with an error text when something is missing or cancelled. */
    bool updateCorrectionCurveForOfflineRender (const std::function<bool()>& shouldCancel, juce::String& error);

    /** The long-term magnitude spectrum (fftSize / 2 + 1 bins) of a buffer. */
    static std::vector<float> measureLongTermSpectrum (const juce::AudioBuffer<float>& buffer, int fftSize);

    /** The FFT size for a sample rate. */
    static int fftSizeForSampleRate (double sampleRate) noexcept;

private:
    void setReferenceAudio (juce::AudioBuffer<float> audio, double rate, const juce::String& name);
    void storeInputSpectrum (std::vector<float> values, double rate);
    void updateCorrectionCurve();

    mutable std::mutex stateMutex;  // reference, spectra; never taken by processBlock
    juce::AudioBuffer<float> referenceAudio;
    juce::String referenceName;
    double referenceSampleRate = 48000.0;
    std::vector<float> referenceSpectrum, inputSpectrum;
    double inputSpectrumSampleRate = 48000.0;

    std::atomic<bool> referencePresent { false }, inputSpectrumPresent { false };
    std::atomic<bool> initialized { false }, activeIR { false };
    std::atomic<int> fftSize { 2048 };
    std::atomic<double> preparedSampleRate { 48000.0 };
    std::atomic<float> strength { 1.0f }, noiseFloorDb { -60.0f }, silenceThresholdDb { -65.0f };

    // The correction filter's delay line: fftSize / 2 samples per channel.
    juce::AudioBuffer<float> delayLine;
    int delayLength = 0, delayWrite = 0;

    JUCE_DECLARE_NON_COPYABLE (EQMatcher)
};

} // namespace SorvelAudio
