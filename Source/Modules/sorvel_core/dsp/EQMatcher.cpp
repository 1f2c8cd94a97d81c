#include "EQMatcher.h"

#include <sorvel_core/utils/SafeAudioIngestor.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>

namespace SorvelAudio
{

namespace
{
    constexpr float floorValue = 1.0e-10f;

    void sanitise (std::vector<float>& values)
    {
        for (auto& v : values)
            if (! std::isfinite (v) || v <= 0.0f)
                v = floorValue;
    }

    void warn (const juce::String& message)
    {
        sorvel::logLine (sorvel::LogLevelWarn, "EQMatcher", message);
    }
}

EQMatcher::EQMatcher() = default;
EQMatcher::~EQMatcher() = default;

int EQMatcher::fftSizeForSampleRate (double sampleRate) noexcept
{
    const double wanted = sampleRate * 0.04267 * 0.9;

    for (int order = 10; order <= 13; ++order)
        if ((double) (1 << order) >= wanted)
            return 1 << order;

    return 1 << 13;
}

void EQMatcher::prepare (double sampleRate, int blockSize, int numChannels, const juce::AudioChannelSet&)
{
    juce::ignoreUnused (blockSize);

    if (! (sampleRate > 0.0))
        return;

    const int size = fftSizeForSampleRate (sampleRate);
    fftSize.store (size);
    preparedSampleRate.store (sampleRate);

    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        inputSpectrumSampleRate = sampleRate;
    }

    delayLength = size / 2;
    delayLine.setSize (juce::jmax (1, numChannels), delayLength);
    delayLine.clear();
    delayWrite = 0;
    initialized.store (true);
}

bool EQMatcher::loadReference (const juce::File& file)
{
    sorvel::SafeAudioIngestorShared ingestor;
    auto loaded = ingestor.loadWhole (file, sorvel::IngestLimits::defaults());

    if (! loaded.ok)
    {
        warn ("Could not load EQ match reference '" + file.getFullPathName() + "': " + loaded.message);
        return false;
    }

    setReferenceAudio (std::move (loaded.buffer), loaded.sampleRate, file.getFileName());
    return true;
}

void EQMatcher::setReferenceAudio (juce::AudioBuffer<float> audio, double rate, const juce::String& name)
{
    auto spectrum = measureLongTermSpectrum (audio, fftSize.load());
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        referenceAudio = std::move (audio);
        referenceName = name;
        referenceSampleRate = rate;
        referenceSpectrum = std::move (spectrum);
    }
    referencePresent.store (true);
    updateCorrectionCurve();
}

void EQMatcher::clearReference()
{
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        referenceAudio.setSize (0, 0);
        referenceName.clear();
        referenceSpectrum.clear();
        const double prepared = preparedSampleRate.load();
        referenceSampleRate = prepared > 0.0 ? prepared : 48000.0;
    }
    referencePresent.store (false);
    activeIR.store (false);
}

juce::String EQMatcher::getReferenceName() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return referenceName;
}

double EQMatcher::getReferenceSampleRate() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return referenceSampleRate;
}

juce::String EQMatcher::getReferenceAudioBase64() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);

    if (! referencePresent.load() || referenceAudio.getNumChannels() == 0)
        return {};

    juce::MemoryOutputStream out;
    out.writeInt (referenceAudio.getNumChannels());
    out.writeInt (referenceAudio.getNumSamples());
    out.writeDouble (referenceSampleRate);

    for (int c = 0; c < referenceAudio.getNumChannels(); ++c)
        for (int i = 0; i < referenceAudio.getNumSamples(); ++i)
            out.writeFloat (referenceAudio.getSample (c, i));

    return out.getMemoryBlock().toBase64Encoding();
}

bool EQMatcher::loadReferenceFromBase64 (const juce::String& text, const juce::String& name, double fallbackSampleRate)
{
    juce::MemoryBlock block;

    if (text.isEmpty() || ! block.fromBase64Encoding (text) || block.getSize() < 16)
    {
        warn ("Invalid EQ match reference data for '" + name + "': too short");
        return false;
    }

    juce::MemoryInputStream in (block, false);
    const int channels = in.readInt();
    const int samples = in.readInt();
    double rate = in.readDouble();

    if (channels < 1 || channels > maxReferenceChannels)
    {
        warn ("Invalid EQ match reference channel count for '" + name + "': " + juce::String (channels));
        return false;
    }

    if (samples < 1 || samples > maxReferenceSamples)
    {
        warn ("Invalid EQ match reference sample count for '" + name + "': " + juce::String (samples));
        return false;
    }

    // 64-bit arithmetic: the declared sizes cannot overflow the check.
    if ((uint64_t) block.getSize() < (uint64_t) channels * (uint64_t) samples * 4u + 16u)
    {
        warn ("Invalid EQ match reference data for '" + name + "': shorter than declared");
        return false;
    }

    const auto rateOk = [] (double r) { return std::isfinite (r) && r > 0.0 && r <= maxStoredSampleRate; };

    if (! rateOk (rate))
    {
        if (! rateOk (fallbackSampleRate))
        {
            warn ("Invalid EQ match reference sample rate for '" + name + "': " + juce::String (rate));
            return false;
        }

        rate = fallbackSampleRate;
    }

    juce::AudioBuffer<float> audio (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, in.readFloat());

    setReferenceAudio (std::move (audio), rate, name);
    return true;
}

void EQMatcher::storeInputSpectrum (std::vector<float> values, double rate)
{
    if (values.empty())
    {
        {
            const std::lock_guard<std::mutex> lock (stateMutex);
            inputSpectrum.clear();
        }
        inputSpectrumPresent.store (false);
        activeIR.store (false);
        return;
    }

    sanitise (values);

    {
        const std::lock_guard<std::mutex> lock (stateMutex);

        if (! (rate > 0.0))
            rate = inputSpectrumSampleRate > 0.0 ? inputSpectrumSampleRate
                 : (preparedSampleRate.load() > 0.0 ? preparedSampleRate.load() : 48000.0);

        inputSpectrum = std::move (values);
        inputSpectrumSampleRate = rate;
    }

    inputSpectrumPresent.store (true);
    updateCorrectionCurve();
}

void EQMatcher::setInputSpectrumData (std::vector<float> values, double sampleRate, EQMatchUpdatePolicy)
{
    storeInputSpectrum (std::move (values), sampleRate);
}

void EQMatcher::setInputContourSpectrum (std::vector<float> values, double sampleRate, EQMatchUpdatePolicy)
{
    storeInputSpectrum (std::move (values), sampleRate);
}

bool EQMatcher::analyzeAndSetInputSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                            const juce::AudioChannelSet&, EQMatchUpdatePolicy)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0 || ! (sampleRate > 0.0))
        return false;

    auto spectrum = measureLongTermSpectrum (buffer, fftSize.load());

    if (spectrum.empty())
        return false;

    storeInputSpectrum (std::move (spectrum), sampleRate);
    return true;
}

std::vector<float> EQMatcher::getInputSpectrum() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return inputSpectrum;
}

double EQMatcher::getInputSpectrumSampleRate() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return inputSpectrumSampleRate;
}

bool EQMatcher::isReadyToProcess() const noexcept
{
    return referencePresent.load() && inputSpectrumPresent.load() && initialized.load();
}

void EQMatcher::updateCorrectionCurve()
{
    // With a flat correction the filter is only its delay: it becomes active
    // as soon as both spectra exist on a prepared matcher.
    activeIR.store (isReadyToProcess());
}

bool EQMatcher::updateCorrectionCurveForOfflineRender (const std::function<bool()>& shouldCancel, juce::String& error)
{
    if (! referencePresent.load())     { error = "EQ Match offline: missing reference"; return false; }
    if (! inputSpectrumPresent.load()) { error = "EQ Match offline: missing input spectrum"; return false; }
    if (! initialized.load())          { error = "EQ Match offline: prepare() was not called"; return false; }

    if (shouldCancel != nullptr && shouldCancel())
    {
        error = "EQ Match offline: cancelled";
        return false;
    }

    updateCorrectionCurve();
    return true;
}

void EQMatcher::processBlock (const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! activeIR.load() || delayLength <= 0)
        return;

    const int channels = juce::jmin ((int) block.getNumChannels(), delayLine.getNumChannels());
    const int samples = (int) block.getNumSamples();
    int write = delayWrite;

    for (int c = 0; c < channels; ++c)
    {
        auto* data = block.getChannelPointer ((size_t) c);
        auto* line = delayLine.getWritePointer (c);
        write = delayWrite;

        for (int i = 0; i < samples; ++i)
        {
            const float delayed = line[write];
            line[write] = data[i];
            data[i] = delayed;
            write = write + 1 == delayLength ? 0 : write + 1;
        }
    }

    delayWrite = write;
}

void EQMatcher::setStrength (float s)
{
    s = juce::jlimit (0.0f, 1.0f, s);

    if (std::abs (s - strength.load()) < 0.0001f)
        return;

    strength.store (s);
    updateCorrectionCurve();
}

void EQMatcher::setNoiseFloor (float dB)
{
    if (! std::isfinite (dB))
        return;

    noiseFloorDb.store (juce::jlimit (-100.0f, -20.0f, dB));

    if (referencePresent.load() && inputSpectrumPresent.load())
        updateCorrectionCurve();
}

void EQMatcher::setSilenceThreshold (float dB)
{
    if (std::isfinite (dB))
        silenceThresholdDb.store (juce::jlimit (-70.0f, -30.0f, dB));
}

std::vector<float> EQMatcher::measureLongTermSpectrum (const juce::AudioBuffer<float>& buffer, int size)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    if (channels == 0 || samples == 0 || size < 2 || ! juce::isPowerOfTwo (size))
        return {};

    const int order = (int) std::round (std::log2 ((double) size));
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> frame ((size_t) size * 2), sum ((size_t) size / 2 + 1, 0.0f);
    int frames = 0;

    // Mono mix, half-overlapping frames; a buffer shorter than one frame is zero-padded.
    for (int start = 0; start == 0 || start + size <= samples; start += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int c = 0; c < channels; ++c)
        {
            const auto* data = buffer.getReadPointer (c);
            const int n = juce::jmin (size, samples - start);
            for (int i = 0; i < n; ++i)
                frame[(size_t) i] += data[start + i] / (float) channels;
        }

        window.multiplyWithWindowingTable (frame.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (size_t b = 0; b < sum.size(); ++b)
            sum[b] += frame[b];

        ++frames;

        if (start + size >= samples)
            break;
    }

    for (auto& v : sum)
        v /= (float) frames;

    sanitise (sum);
    return sum;
}

} // namespace SorvelAudio
