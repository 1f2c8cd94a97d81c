#include "SorvelBandSplitterProcessingCore.h"

#include <cmath>

namespace SorvelNodes
{
namespace
{
using SplitP = SorvelBandSplitterParameters;
using CrossoverFilterType = juce::dsp::LinkwitzRileyFilterType;
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SorvelBandSplitterProcessingCore::createParameterLayout()
{
    return SplitP::createLayout();
}

SorvelBandSplitterProcessingCore::SorvelBandSplitterProcessingCore (int32_t id)
    : SorvelProcessingCore (id, createParameterLayout())
{
    rawBands = getRawParameterValue (SplitP::numBandsId);

    for (int i = 0; i < maxCrossovers; ++i)
        rawCrossovers[(size_t) i] = getRawParameterValue (SplitP::crossoverId (i));
}

SorvelBandSplitterProcessingCore::~SorvelBandSplitterProcessingCore()
{
    waitForProcessingIdle();
}

int SorvelBandSplitterProcessingCore::getBandCount() const noexcept
{
    return rawBands != nullptr ? SplitP::clampBands (rawBands->load()) : SplitP::defaultBands;
}

int SorvelBandSplitterProcessingCore::getNumOutputChannels() const
{
    return juce::jmax (1, numChannelsSetting.load()) * getBandCount();
}

juce::String SorvelBandSplitterProcessingCore::getDisplayName() const
{
    return "Band splitter with " + juce::String (getBandCount()) + " bands";
}

void SorvelBandSplitterProcessingCore::setNumChannels (int count)
{
    if (count < 1 || count > maxChannels)
        return;

    numChannelsSetting.store (count);
    bandOutputsValid.store (false);
}

void SorvelBandSplitterProcessingCore::setParameterValue (const juce::String& id, float value)
{
    if (id == SplitP::numBandsId)
    {
        SorvelProcessingCore::setParameterValue (id, (float) SplitP::clampBands (value));
        bandOutputsValid.store (false);
        return;
    }

    const int index = SplitP::crossoverIndexOf (id);

    if (index >= maxCrossovers)
        return;

    if (index >= 0)
        value = std::isfinite (value) ? juce::jlimit (SplitP::minFrequency, SplitP::maxFrequency, value) : value;

    SorvelProcessingCore::setParameterValue (id, value);
}

float SorvelBandSplitterProcessingCore::getParameterValue (const juce::String& id) const
{
    const int index = SplitP::crossoverIndexOf (id);

    if (id == SplitP::numBandsId || (index >= 0 && index < maxCrossovers))
        return SorvelProcessingCore::getParameterValue (id);

    return 0.0f;
}

int SorvelBandSplitterProcessingCore::computeFrequencies (int count, double rate, float* out) const noexcept
{
    count = juce::jlimit (0, maxCrossovers, count);
    float stored[maxCrossovers] {};

    for (int i = 0; i < count; ++i)
        stored[i] = rawCrossovers[(size_t) i] != nullptr ? rawCrossovers[(size_t) i]->load() : SplitP::fallbackFrequency;

    SplitP::computeCrossoverFrequencies (stored, count, rate, out);
    return count;
}

float SorvelBandSplitterProcessingCore::getEffectiveCrossoverFrequency (int index) const noexcept
{
    float f[maxCrossovers] {};
    const int count = computeFrequencies (getBandCount() - 1, getSampleRate(), f);
    return juce::isPositiveAndBelow (index, count) ? f[index] : 0.0f;
}

juce::dsp::LinkwitzRileyFilter<float>& SorvelBandSplitterProcessingCore::allPass (int channel, int band, int crossover) noexcept
{
    // Band j's compensation for crossover i (i > j): row j, column i − j − 1.
    return allPasses[(size_t) channel][(size_t) (band * 6 + (crossover - band - 1))];
}

void SorvelBandSplitterProcessingCore::applyCrossoverFrequencies (bool force, double rate) noexcept
{
    float f[maxCrossovers] {};
    const int count = computeFrequencies (getBandCount() - 1, rate, f);

    for (int c = 0; c < maxChannels; ++c)
    {
        for (int i = 0; i < count; ++i)
        {
            auto& stage = stages[(size_t) c][(size_t) i];

            if (force)
            {
                stage.cutoff.setCurrentAndTargetValue (f[i]);
                stage.filter.setCutoffFrequency (f[i]);
                stage.filter.reset();
            }
            else
            {
                stage.cutoff.setTargetValue (f[i]);
            }
        }

        for (int j = 0; j + 1 < count; ++j)
            for (int i = j + 1; i < count; ++i)
            {
                auto& ap = allPass (c, j, i);
                ap.setCutoffFrequency (f[i]);
                if (force)
                    ap.reset();
            }
    }
}

void SorvelBandSplitterProcessingCore::resetCrossoverFilters()
{
    const ScopedStructuralChange change (*this);

    if (! isPrepared())
        return;

    for (auto& channel : allPasses)
        for (auto& ap : channel)
            ap.reset();

    applyCrossoverFrequencies (true, getSampleRate());
}

bool SorvelBandSplitterProcessingCore::prepareProcessing (double sampleRate, int blockSize)
{
    const ScopedStructuralChange change (*this);

    updateParametersFromAdapter();

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, blockSize), 1 };
    rampSteps = (int) std::floor (sampleRate * (1.0 / rampStep) * 0.02);

    for (auto& channel : stages)
        for (auto& stage : channel)
        {
            stage.filter.prepare (spec);
            stage.cutoff.reset (rampSteps);
        }

    for (auto& channel : allPasses)
        for (auto& ap : channel)
        {
            ap.setType (CrossoverFilterType::allpass);
            ap.prepare (spec);
        }

    const int channels = juce::jlimit (1, maxChannels, numChannelsSetting.load());
    const int frames = juce::jmax (blockSize, minimumBufferFrames);

    for (auto& band : bandBuffers)
    {
        if (band.getNumChannels() != maxChannels || band.getNumSamples() != frames)
            band.setSize (maxChannels, frames);
        band.clear();
    }

    preparedBlockSize = blockSize;
    preparedChannels = channels;

    // Snapped, not ramped: a render starts on its crossovers.
    applyCrossoverFrequencies (true, sampleRate);
    activeBands = getBandCount();
    bandOutputsValid.store (false);

    storePrepareSettings (sampleRate, blockSize);
    return true;
}

bool SorvelBandSplitterProcessingCore::loadState (const juce::ValueTree& state)
{
    const bool ok = SorvelProcessingCore::loadState (state);

    if (ok && isPrepared())
    {
        const ScopedStructuralChange change (*this);
        applyCrossoverFrequencies (true, getSampleRate());
    }

    return ok;
}

void SorvelBandSplitterProcessingCore::configureNewCrossovers (int previousBands, int bands) noexcept
{
    const int first = juce::jmax (0, previousBands - 1);
    float f[maxCrossovers] {};
    const int count = computeFrequencies (bands - 1, getSampleRate(), f);

    for (int c = 0; c < maxChannels; ++c)
    {
        for (int i = first; i < maxCrossovers; ++i)
            stages[(size_t) c][(size_t) i].filter.reset();

        for (int j = 0; j < 6; ++j)
            for (int i = juce::jmax (j + 1, first); i < maxCrossovers; ++i)
                allPass (c, j, i).reset();

        for (int i = first; i < count; ++i)
        {
            auto& stage = stages[(size_t) c][(size_t) i];
            stage.cutoff.setCurrentAndTargetValue (f[i]);
            stage.filter.setCutoffFrequency (f[i]);
        }

        for (int i = juce::jmax (first, 1); i < count; ++i)
            for (int j = 0; j < i; ++j)
                allPass (c, j, i).setCutoffFrequency (f[i]);
    }
}

void SorvelBandSplitterProcessingCore::updateCrossoverTargets (int bands, int channels) noexcept
{
    float f[maxCrossovers] {};
    const int count = computeFrequencies (bands - 1, getSampleRate(), f);

    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
        {
            auto& cutoff = stages[(size_t) c][(size_t) i].cutoff;
            if (std::abs (cutoff.getTargetValue() - f[i]) > 0.1f)
                cutoff.setTargetValue (f[i]);
        }
}

void SorvelBandSplitterProcessingCore::splitIntoBands (const AudioView& block, int bands, int channels, int frames) noexcept
{
    const float ceiling = SplitP::ceilingFor (getSampleRate());

    for (int c = 0; c < channels; ++c)
    {
        const float* x = block.getChannel ((uint32_t) c);
        float* out[maxBands] {};

        for (int b = 0; b < bands; ++b)
            out[b] = bandBuffers[(size_t) b].getWritePointer (c);

        auto& channelStages = stages[(size_t) c];

        for (int start = 0; start < frames; start += rampStep)
        {
            const int n = juce::jmin (rampStep, frames - start);

            for (int j = 0; j < bands - 1; ++j)
            {
                auto& stage = channelStages[(size_t) j];
                if (! stage.cutoff.isSmoothing())
                    continue;

                float f = stage.cutoff.getNextValue();
                if (! std::isfinite (f))
                    f = SplitP::fallbackFrequency;
                f = juce::jlimit (SplitP::minFrequency, ceiling, f);

                stage.filter.setCutoffFrequency (f);
                for (int k = 0; k < j; ++k)
                    allPass (c, k, j).setCutoffFrequency (f);
            }

            for (int s = start; s < start + n; ++s)
            {
                float v = x[s];

                for (int j = 0; j < bands - 1; ++j)
                {
                    float low = 0.0f, high = 0.0f;
                    channelStages[(size_t) j].filter.processSample (0, v, low, high);

                    for (int i = j + 1; i < bands - 1; ++i)
                        low = allPass (c, j, i).processSample (0, low);

                    out[j][s] = low;
                    v = high;
                }

                out[bands - 1][s] = v;
            }
        }

        for (int j = 0; j < bands - 1; ++j)
            channelStages[(size_t) j].filter.snapToZero();
    }
}

void SorvelBandSplitterProcessingCore::ensureBufferFrames (int frames)
{
    if (bandBuffers[0].getNumSamples() >= frames)
        return;

    // Only a block longer than every block the core was prepared for gets
    // here; every sample of it is still split.
    ++bufferGrowthCount;
    for (auto& band : bandBuffers)
        band.setSize (maxChannels, frames, true, true, false);
}

void SorvelBandSplitterProcessingCore::processBuffer (const AudioView& block)
{
    const int frames = (int) block.getNumFrames();

    if (! isPrepared() || frames == 0 || block.getNumChannels() == 0)
    {
        bandOutputsValid.store (false);
        return;
    }

    const juce::ScopedNoDenormals noDenormals;
    updateParametersFromAdapter();

    const int bands = getBandCount();
    const int channels = juce::jmin (juce::jmin (numChannelsSetting.load(), maxChannels), (int) block.getNumChannels());

    if (channels <= 0)
    {
        bandOutputsValid.store (false);
        return;
    }

    ensureBufferFrames (frames);

    if (bands > activeBands)
        configureNewCrossovers (activeBands, bands);

    activeBands = bands;
    updateCrossoverTargets (bands, channels);
    splitIntoBands (block, bands, channels, frames);

    for (int b = 0; b < maxBands; ++b)
    {
        auto& buffer = bandBuffers[(size_t) b];
        const int firstSilent = b < bands ? channels : 0;

        for (int c = firstSilent; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (c), frames);
    }

    lastSplitFrames.store (frames);
    bandOutputsValid.store (true);

    // Band-major into the block as far as it has channels: channel p carries
    // band p / channels of input channel p mod channels; the first channels
    // thus hold the lowest band.
    const int outputs = juce::jmin ((int) block.getNumChannels(), channels * bands);
    for (int p = 0; p < outputs; ++p)
        std::copy_n (bandBuffers[(size_t) (p / channels)].getReadPointer (p % channels), frames, block.getChannel ((uint32_t) p));
}

} // namespace SorvelNodes
