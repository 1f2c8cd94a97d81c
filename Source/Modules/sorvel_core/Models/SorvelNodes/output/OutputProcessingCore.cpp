#include "OutputProcessingCore.h"

namespace SorvelNodes
{
namespace
{
using OutputP = SorvelOutputParameters;

constexpr double gainRampSeconds = 0.05, reductionRampSeconds = 0.01, truePeakRampSeconds = 0.3;


} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OutputProcessingCore::createParameterLayout()
{
    return OutputP::createLayout();
}

OutputProcessingCore::OutputProcessingCore (int32_t id)
    : SorvelProcessingCore (id, createParameterLayout()),
      rawGain (getRawParameterValue (OutputP::outputGainId)),
      rawLimiterEnable (getRawParameterValue (OutputP::limiterEnableId)),
      rawThreshold (getRawParameterValue (OutputP::limiterThresholdId)),
      rawRelease (getRawParameterValue (OutputP::limiterReleaseId)),
      rawDitheringEnable (getRawParameterValue (OutputP::ditheringEnableId))
{
}

void OutputProcessingCore::applyParameterValues (float gainDb, bool limiterOn, float thresholdDb, float releaseMs, bool ditherOn) noexcept
{
    auto store = [] (std::atomic<float>* raw, float value, float lo, float hi)
    {
        if (raw != nullptr && std::isfinite (value))
            raw->store (juce::jlimit (lo, hi, value));
    };

    store (rawGain, gainDb, OutputP::minGainDb, OutputP::maxGainDb);
    store (rawLimiterEnable, limiterOn ? 1.0f : 0.0f, 0.0f, 1.0f);
    store (rawThreshold, thresholdDb, OutputP::minThresholdDb, OutputP::maxThresholdDb);
    store (rawRelease, releaseMs, OutputP::minReleaseMs, OutputP::maxReleaseMs);
    store (rawDitheringEnable, ditherOn ? 1.0f : 0.0f, 0.0f, 1.0f);
}

OutputProcessingCore::~OutputProcessingCore()
{
    waitForProcessingIdle();
}

bool OutputProcessingCore::prepareProcessing (double rate, int size)
{
    return prepareProcessing (rate, size, 2);
}

bool OutputProcessingCore::prepareProcessing (double rate, int size, int numChannels)
{
    const ScopedStructuralChange change (*this);

    const int n = juce::jlimit (1, maxChannels, numChannels);
    const int block = juce::jmax (1, size);

    appliedGainDb = rawGain != nullptr ? rawGain->load() : 0.0f;
    appliedThresholdDb = rawThreshold != nullptr ? rawThreshold->load() : 0.0f;
    appliedReleaseMs = rawRelease != nullptr ? rawRelease->load() : 0.0f;

    limiter.prepare ({ rate, (juce::uint32) block, (juce::uint32) n });
    limiter.setThreshold (appliedThresholdDb);
    limiter.setRelease (appliedReleaseMs);
    limiter.reset();

    // A render never starts with a ramp: every smoother snaps to its value.
    outputGainSmoother.reset (rate, gainRampSeconds);
    outputGainSmoother.setCurrentAndTargetValue (OutputP::gainToLinear (appliedGainDb));
    gainReductionSmoother.reset (rate, reductionRampSeconds);
    gainReductionSmoother.setCurrentAndTargetValue (0.0f);
    truePeakSmoother.reset (rate, truePeakRampSeconds);
    truePeakSmoother.setCurrentAndTargetValue (-100.0f);

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) n, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing ((size_t) block);

    channelPointers.assign ((size_t) n, nullptr);
    gainRamp.assign ((size_t) block, 1.0f);
    preparedChannels = n;
    preparedBlockSize = block;

    resetReadings();
    storePrepareSettings (rate, block);
    return true;
}

void OutputProcessingCore::resetReadings() noexcept
{
    inputLevelDb = -100.0f;
    outputLevelDb = -100.0f;
    gainReductionDb = 0.0f;
    truePeakDb = -100.0f;
}

float OutputProcessingCore::toDb (float linear) noexcept
{
    return linear > 0.0f ? juce::jmax (20.0f * std::log10 (linear), -100.0f) : -100.0f;
}

void OutputProcessingCore::followReading (Reading& reading, float value, bool lowerIsExtreme, int numSamples) noexcept
{
    const bool extreme = lowerIsExtreme ? value <= reading.getCurrentValue() : value >= reading.getCurrentValue();

    if (extreme)
        reading.setCurrentAndTargetValue (value);
    else if (value != reading.getTargetValue())
        reading.setTargetValue (value);

    reading.skip (numSamples);
}

void OutputProcessingCore::followParameters() noexcept
{
    if (rawGain != nullptr)
    {
        const float dB = rawGain->load();

        if (std::isfinite (dB) && dB != appliedGainDb)
        {
            appliedGainDb = dB;
            outputGainSmoother.setTargetValue (OutputP::gainToLinear (dB));
        }
    }

    const float threshold = rawThreshold != nullptr ? rawThreshold->load() : appliedThresholdDb;
    const float release = rawRelease != nullptr ? rawRelease->load() : appliedReleaseMs;

    if (std::isfinite (threshold) && std::isfinite (release) && (threshold != appliedThresholdDb || release != appliedReleaseMs))
    {
        appliedThresholdDb = threshold;
        appliedReleaseMs = release;
        limiter.setThreshold (threshold);
        limiter.setRelease (release);
    }
}

void OutputProcessingCore::processBuffer (const AudioView& block)
{
    const int frames = (int) block.getNumFrames();
    const int channels = (int) block.getNumChannels();

    if (! isPrepared() || frames == 0 || channels == 0)
    {
        resetReadings();
        return;
    }

    updateParametersFromAdapter();

    ChunkLevels total;
    bool anyLimited = false;

    // Chunks of the prepared size, in groups of the prepared channels: every
    // sample of every channel passes the output stage.
    for (int start = 0; start < frames; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, frames - start);

        // Parameters are followed once per chunk; the gain ramp is computed once
        // per chunk and shared by every channel group.
        followParameters();

        for (int i = 0; i < length; ++i)
            gainRamp[(size_t) i] = outputGainSmoother.getNextValue();

        for (int first = 0; first < channels; first += preparedChannels)
        {
            const auto levels = processChunk (block, first, juce::jmin (preparedChannels, channels - first), start, length);
            total.inputPeak = juce::jmax (total.inputPeak, levels.inputPeak);
            total.outputPeak = juce::jmax (total.outputPeak, levels.outputPeak);
            total.truePeak = juce::jmax (total.truePeak, levels.truePeak);
            total.reductionDb = juce::jmin (total.reductionDb, levels.reductionDb);
            anyLimited = anyLimited || levels.limited;
        }

        // Meter ballistics: a reading jumps to a new extreme at once and falls
        // back along its ramp, so a steady signal reads its real level.
        followReading (gainReductionSmoother, anyLimited ? juce::jmin (0.0f, total.reductionDb) : 0.0f, true, length);
        followReading (truePeakSmoother, toDb (total.truePeak), false, length);
    }

    inputLevelDb = toDb (total.inputPeak);
    outputLevelDb = toDb (total.outputPeak);
    gainReductionDb = gainReductionSmoother.getCurrentValue();
    truePeakDb = truePeakSmoother.getCurrentValue();
}

OutputProcessingCore::ChunkLevels OutputProcessingCore::processChunk (const AudioView& block, int firstChannel, int numChannels,
                                                                       int start, int numSamples) noexcept
{
    ChunkLevels levels;

    for (int c = 0; c < numChannels; ++c)
        channelPointers[(size_t) c] = block.getChannel ((uint32_t) (firstChannel + c));

    juce::dsp::AudioBlock<float> chunk (channelPointers.data(), (size_t) numChannels, (size_t) start, (size_t) numSamples);

    levels.inputPeak = chunk.findMinAndMax().getEnd();
    levels.inputPeak = juce::jmax (levels.inputPeak, -chunk.findMinAndMax().getStart());

    // 1. Output gain, sample by sample along the ramp.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::multiply (channelPointers[(size_t) c] + start, gainRamp.data(), numSamples);

    // 2. Limiter.
    if (rawLimiterEnable != nullptr && OutputP::isOn (rawLimiterEnable->load()))
    {
        const auto before = chunk.findMinAndMax();
        const float peakBefore = juce::jmax (before.getEnd(), -before.getStart());

        limiter.process (juce::dsp::ProcessContextReplacing<float> (chunk));

        const auto after = chunk.findMinAndMax();
        const float peakAfter = juce::jmax (after.getEnd(), -after.getStart());

        levels.limited = true;
        levels.reductionDb = peakBefore <= 0.0f ? 0.0f
                           : (peakAfter <= 0.0f ? -100.0f : juce::jmax (20.0f * std::log10 (peakAfter / peakBefore), -100.0f));
    }

    // 3. Dither at the target's least significant bit.
    const int bits = targetBitDepth.load();

    if (rawDitheringEnable != nullptr && OutputP::isOn (rawDitheringEnable->load()) && ! isDitheringSuppressed() && bits < 32)
    {
        const float lsb = 1.0f / (float) (1u << (bits - 1));

        for (int c = 0; c < numChannels; ++c)
        {
            auto* samples = channelPointers[(size_t) c] + start;

            for (int i = 0; i < numSamples; ++i)
                samples[i] += (ditherRandom.nextFloat() + ditherRandom.nextFloat() - 1.0f) * lsb;
        }
    }

    const auto out = chunk.findMinAndMax();
    levels.outputPeak = juce::jmax (out.getEnd(), -out.getStart());

    // True peak of what leaves the stage, 4x oversampled; the block itself is not changed.
    if (oversampler != nullptr)
    {
        const auto up = oversampler->processSamplesUp (chunk);
        const auto range = up.findMinAndMax();
        levels.truePeak = juce::jmax (range.getEnd(), -range.getStart());
    }
    else
    {
        levels.truePeak = levels.outputPeak;
    }

    return levels;
}

void OutputProcessingCore::setParameterValue (const juce::String& id, float value)
{
    // The adapter limits every value to the parameter's range; the switches are
    // stored as exactly 0 or 1.
    if (id == OutputP::limiterEnableId || id == OutputP::ditheringEnableId)
        value = std::isfinite (value) && OutputP::isOn (value) ? 1.0f : 0.0f;

    SorvelProcessingCore::setParameterValue (id, value);
}

float OutputProcessingCore::getParameterValue (const juce::String& id) const
{
    for (auto* known : OutputP::ids)
        if (id == known)
            return SorvelProcessingCore::getParameterValue (id);

    return 0.0f;
}

} // namespace SorvelNodes
