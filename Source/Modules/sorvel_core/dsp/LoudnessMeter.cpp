#include "LoudnessMeter.h"

#include <cmath>

namespace sorvel::dsp
{

namespace
{
    /** 10·log10(z) − 0.691 floored at −300; −300 for z ≤ 0. */
    float loudnessMeterLufsOf (double z)
    {
        if (! (z > 0.0))
            return LoudnessMeter::floorLufs;
        return (float) juce::jmax ((double) LoudnessMeter::floorLufs, 10.0 * std::log10 (z) - 0.691);
    }

    /** Halves away from zero, as the histogram keys are defined. */
    int loudnessMeterKeyOf (double lufs)
    {
        return (int) std::round (lufs * 10.0);
    }
} // namespace

LoudnessMeter::LoudnessMeter()
{
    prepareToPlay (44100.0, 2, 512, 20);
}

void LoudnessMeter::prepareToPlay (double sampleRate, int numChannels, int samplesPerBlock, int expectedRequestRate)
{
    numChannels = juce::jmax (0, numChannels);
    if (measurement.getNumChannels() != numChannels || measurement.getNumSamples() != samplesPerBlock)
        measurement.setSize (numChannels, juce::jmax (0, samplesPerBlock));

    headFilter.prepare (sampleRate, numChannels);
    highPassFilter.prepare (sampleRate, numChannels);

    // Bins per second: the request rate raised to a multiple of 10 that
    // divides the sample rate, so every bin holds a whole number of samples.
    int b = juce::jmax (10, ((expectedRequestRate + 9) / 10) * 10);
    const auto wholeRate = (juce::int64) sampleRate;
    while (wholeRate > 0 && wholeRate % b != 0)
    {
        b += 10;
        if (b > sampleRate / 2.0)
        {
            b = 10;
            break;
        }
    }

    numBins = 3 * b;
    samplesPerBin = juce::jmax (1, (int) (sampleRate / b));
    samplesInAllBins = samplesPerBin * numBins;
    binsPer100ms = juce::jmax (1, (int) (0.1 * b));
    binsPer400ms = juce::jmax (1, (int) (0.4 * b));
    samplesIn400ms = binsPer400ms * samplesPerBin;

    bins.assign ((size_t) numChannels, std::vector<double> ((size_t) numBins, 0.0));
    meanSquare3s.assign ((size_t) numChannels, 0.0);
    meanSquare400ms.assign ((size_t) numChannels, 0.0);
    channelMomentary.assign ((size_t) numChannels, floorLufs);
    weights.assign ((size_t) numChannels, 1.0);
    for (int c = 3; c <= 4 && c < numChannels; ++c)
        weights[(size_t) c] = 1.41;

    reset();
}

void LoudnessMeter::reset()
{
    for (auto& channelBins : bins)
        std::fill (channelBins.begin(), channelBins.end(), 0.0);
    std::fill (meanSquare3s.begin(), meanSquare3s.end(), 0.0);
    std::fill (meanSquare400ms.begin(), meanSquare400ms.end(), 0.0);
    std::fill (channelMomentary.begin(), channelMomentary.end(), floorLufs);
    currentBin = 0;
    samplesInCurrentBin = 0;
    completedBins = 0;
    binsSinceGating = 1;
    gatingBlockCount = 0;
    integratedGate = {};
    rangeGate = {};
    integratedLoudness = shortTermLoudness = maxShortTermLoudness = floorLufs;
    momentaryLoudness = maxMomentaryLoudness = floorLufs;
    rangeStart = rangeEnd = floorLufs;
    headFilter.resetState();
    highPassFilter.resetState();
}

void LoudnessMeter::processBlock (const juce::AudioBuffer<float>& block)
{
    const int blockChannels = block.getNumChannels();
    const int n = block.getNumSamples();
    if (measurement.getNumChannels() != blockChannels || measurement.getNumSamples() != n)
        measurement.setSize (blockChannels, n, false, false, true);

    if (block.hasBeenCleared())
        measurement.clear();
    else
        for (int c = 0; c < blockChannels; ++c)
            measurement.copyFrom (c, 0, block, c, 0, n);

    if (freezeRangeOnSilence)
        currentBlockSilent = block.hasBeenCleared() || measurement.getMagnitude (0, n) < 1.0e-12f;

    headFilter.processBuffer (measurement);
    highPassFilter.processBuffer (measurement);

    const int channels = juce::jmin (blockChannels, (int) bins.size());
    for (int c = 0; c < channels; ++c)
    {
        auto* data = measurement.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            data[i] *= data[i];
    }

    int position = 0;
    while (position < n)
    {
        const int take = juce::jmin (n - position, samplesPerBin - samplesInCurrentBin);
        for (int c = 0; c < channels; ++c)
        {
            const auto* data = measurement.getReadPointer (c, position);
            double sum = 0.0;
            for (int i = 0; i < take; ++i)
                sum += data[i];
            bins[(size_t) c][(size_t) currentBin] += sum;
        }
        samplesInCurrentBin += take;
        position += take;

        if (samplesInCurrentBin < samplesPerBin)
            break;

        completeBin (channels);
    }
}

void LoudnessMeter::completeBin (int channels)
{
    double weighted3s = 0.0, weighted400ms = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const auto& channelBins = bins[(size_t) c];
        double all = 0.0;
        for (double v : channelBins)
            all += v;
        double recent = 0.0;
        for (int k = 0; k < binsPer400ms; ++k)
            recent += channelBins[(size_t) ((currentBin - k + numBins) % numBins)];

        meanSquare3s[(size_t) c] = all / samplesInAllBins;
        meanSquare400ms[(size_t) c] = recent / samplesIn400ms;
        weighted3s += weights[(size_t) c] * meanSquare3s[(size_t) c];
        weighted400ms += weights[(size_t) c] * meanSquare400ms[(size_t) c];
    }

    shortTermLoudness = loudnessMeterLufsOf (weighted3s);
    momentaryLoudness = loudnessMeterLufsOf (weighted400ms);
    maxShortTermLoudness = juce::jmax (maxShortTermLoudness, shortTermLoudness);
    maxMomentaryLoudness = juce::jmax (maxMomentaryLoudness, momentaryLoudness);
    ++completedBins;

    if (binsSinceGating >= binsPer100ms)
    {
        gatingStep (channels);
        binsSinceGating = 1;
    }
    else
    {
        ++binsSinceGating;
    }

    currentBin = (currentBin + 1) % numBins;
    for (int c = 0; c < channels; ++c)
        bins[(size_t) c][(size_t) currentBin] = 0.0;
    samplesInCurrentBin = 0;
}

void LoudnessMeter::gatingStep (int channels)
{
    ++gatingBlockCount;

    double z400 = 0.0, z3s = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        z400 += weights[(size_t) c] * meanSquare400ms[(size_t) c];
        z3s += weights[(size_t) c] * meanSquare3s[(size_t) c];
    }

    // A gating block is a full 400 ms (a short-term block a full 3 s): the
    // partly filled windows right after a reset would read low and pull the
    // integrated loudness down by more than a tenth of a LU.
    if (completedBins >= binsPer400ms)
        integratedGatingStep (z400);
    if (completedBins >= numBins)
        rangeGatingStep (z3s);
}

bool LoudnessMeter::GateState::addBlock (double z, double relativeOffsetDb)
{
    const double blockLufs = 10.0 * std::log10 (z) - 0.691;
    if (blockLufs > -70.0)
    {
        ++count;
        sum += z;
        relativeGate = 10.0 * std::log10 (sum / count) - relativeOffsetDb;
    }
    if (blockLufs > -100.0)
        ++histogram[loudnessMeterKeyOf (blockLufs)];
    return ! histogram.empty() && relativeGate < histogram.rbegin()->first * 0.1;
}

void LoudnessMeter::integratedGatingStep (double z400)
{
    // Integrated loudness: absolute gate at -70, relative gate 10 LU below
    // the mean of the blocks above it. Below the loudest block the figure
    // is the mean energy of the histogram from the relative gate up;
    // otherwise it keeps its value.
    if (! integratedGate.addBlock (z400, 10.691))
        return;

    double blocks = 0.0, energy = 0.0;
    auto& histogram = integratedGate.histogram;
    for (auto it = histogram.lower_bound ((int) (integratedGate.relativeGate * 10.0)); it != histogram.end(); ++it)
    {
        blocks += it->second;
        energy += it->second * std::pow (10.0, (it->first * 0.1 + 0.691) * 0.1);
    }
    integratedLoudness = blocks > 0.0 ? (float) (10.0 * std::log10 (energy / blocks) - 0.691) : floorLufs;
}

void LoudnessMeter::rangeGatingStep (double z3s)
{
    // Loudness range over the short-term blocks, relative gate 20 LU below:
    // from the 10th to the 95th percentile of the gated blocks.
    if (! rangeGate.addBlock (z3s, 20.691) || (freezeRangeOnSilence && currentBlockSilent))
        return;

    const auto& histogram = rangeGate.histogram;
    const auto start = histogram.lower_bound ((int) (rangeGate.relativeGate * 10.0));
    int total = 0;
    for (auto it = start; it != histogram.end(); ++it)
        total += it->second;

    int running = 0;
    for (auto it = start; it != histogram.end(); ++it)
    {
        running += it->second;
        if (running >= 0.1 * total)
        {
            rangeStart = (float) (it->first * 0.1);
            break;
        }
    }
    running = 0;
    for (auto it = histogram.rbegin(); it != histogram.rend(); ++it)
    {
        running += it->second;
        if (running >= 0.05 * total)
        {
            rangeEnd = (float) (it->first * 0.1);
            break;
        }
    }
}

std::vector<float> LoudnessMeter::getMomentaryLoudnessForIndividualChannels() const
{
    std::vector<float> result (meanSquare400ms.size(), floorLufs);
    for (size_t c = 0; c < meanSquare400ms.size(); ++c)
        result[c] = loudnessMeterLufsOf (meanSquare400ms[c]);
    return result;
}

} // namespace sorvel::dsp
