#include "TruePeakMeter.h"

#include <cmath>
#include <limits>

namespace sorvel::dsp
{

namespace
{
    /** The four phases of the 48-tap interpolating filter of BS.1770-4 Annex 2. */
    constexpr float truePeakPhases[4][TruePeakMeter::firLength] = {
        { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
          0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
        { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
          0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
        { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
          0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
        { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
          0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f }
    };

    constexpr double truePeakMinusInfinity = -std::numeric_limits<double>::infinity();

    /** The peak rule: only magnitudes above 0 count, floored at -200 dB. */
    void truePeakRaise (double& peakDb, float magnitude) noexcept
    {
        if (magnitude > 0.0f)
            peakDb = juce::jmax (peakDb, juce::jmax (20.0 * std::log10 ((double) magnitude), -200.0));
    }
} // namespace

TruePeakMeter::TruePeakMeter (int maxChannels_, Mode mode_)
    : blockPeakDb (truePeakMinusInfinity), maxPeakDb (truePeakMinusInfinity),
      mode (mode_), maxChannels (juce::jmax (1, maxChannels_))
{
}

void TruePeakMeter::prepare (double rate, int maxBlockSize, int numChannels)
{
    sampleRate = rate;
    activeChannels = numChannels > 0 ? juce::jmin (maxChannels, numChannels) : 1;
    preparedBlockSize = juce::jmax (1, maxBlockSize);

    if (mode == Mode::display4xIir)
    {
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) activeChannels, 2,
            juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) preparedBlockSize);
        displayCopy.setSize (activeChannels, preparedBlockSize);
        firHistories.clear();
    }
    else
    {
        oversampler.reset();
        firHistories.assign ((size_t) activeChannels, FirHistory {});
    }
    reset();
}

float TruePeakMeter::pushAndInterpolate (FirHistory& history, float x) noexcept
{
    for (int t = firLength - 1; t > 0; --t)
        history[(size_t) t] = history[(size_t) t - 1];
    history[0] = x;

    float largest = 0.0f;
    for (const auto& phase : truePeakPhases)
    {
        float y = 0.0f;
        for (int t = 0; t < firLength; ++t)
            y += phase[t] * history[(size_t) t];
        const float magnitude = std::abs (y);
        if (magnitude > largest) // a NaN never wins this comparison
            largest = magnitude;
    }
    return largest;
}

void TruePeakMeter::process (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || n == 0)
        return;

    const int channels = juce::jmin (activeChannels, buffer.getNumChannels());
    double peak = truePeakMinusInfinity;

    if (mode == Mode::itu4xFir)
    {
        for (int k = 0; k < juce::jmin (channels, (int) firHistories.size()); ++k)
        {
            const auto* data = buffer.getReadPointer (k);
            auto& history = firHistories[(size_t) k];
            for (int i = 0; i < n; ++i)
                truePeakRaise (peak, pushAndInterpolate (history, data[i]));
        }
    }
    else if (oversampler != nullptr)
    {
        // Chunks of the prepared size: the oversampler is sized for no more.
        for (int start = 0; start < n; start += preparedBlockSize)
        {
            const int len = juce::jmin (preparedBlockSize, n - start);
            displayCopy.setSize (activeChannels, len, false, false, true);
            displayCopy.clear();
            for (int c = 0; c < channels; ++c)
                displayCopy.copyFrom (c, 0, buffer, c, start, len);

            juce::dsp::AudioBlock<float> block (displayCopy);
            auto up = oversampler->processSamplesUp (block);
            const int upChannels = juce::jmin (channels, (int) up.getNumChannels());
            for (int c = 0; c < upChannels; ++c)
            {
                const auto* data = up.getChannelPointer ((size_t) c);
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    truePeakRaise (peak, std::abs (data[i]));
            }
        }
    }

    blockPeakDb.store (peak);
    if (peak > maxPeakDb.load())
        maxPeakDb.store (peak);
}

void TruePeakMeter::getSamplePeaks (const juce::AudioBuffer<float>& buffer, float* destination, int length) noexcept
{
    if (destination == nullptr || length <= 0)
        return;
    std::fill (destination, destination + length, 0.0f);
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0 || firHistories.empty())
        return;

    const int channels = juce::jmin (activeChannels, buffer.getNumChannels(), (int) firHistories.size());
    const int n = juce::jmin (length, buffer.getNumSamples());
    for (int k = 0; k < channels; ++k)
    {
        const auto* data = buffer.getReadPointer (k);
        auto& history = firHistories[(size_t) k];
        for (int j = 0; j < n; ++j)
            destination[j] = juce::jmax (destination[j], pushAndInterpolate (history, data[j]));
    }
}

void TruePeakMeter::reset()
{
    blockPeakDb.store (truePeakMinusInfinity);
    maxPeakDb.store (truePeakMinusInfinity);
    for (auto& history : firHistories)
        history.fill (0.0f);
    if (oversampler != nullptr)
        oversampler->reset();
}

} // namespace sorvel::dsp
