#include "SpectrumDataProvider.h"

namespace SorvelNodes
{

SpectrumDataProvider::SpectrumDataProvider()
{
    prepare (2, 8192);
}

SpectrumDataProvider::~SpectrumDataProvider()
{
    masterReference.clear();
}

void SpectrumDataProvider::prepare (int numChannels, int numSamples)
{
    const int n = juce::jlimit (1, maxChannels, numChannels);
    const int s = juce::jlimit (minSamples, maxSamples, numSamples);

    const std::lock_guard<std::mutex> lock (readerMutex);

    for (auto& slot : slots)
    {
        if (slot.input.getNumChannels() < n || slot.input.getNumSamples() < s)
        {
            slot.input.setSize (n, s);
            slot.output.setSize (n, s);
            slot.input.clear();
            slot.output.clear();
        }
    }

    capacityChannels.store (n);
    capacitySamples.store (s);
}

void SpectrumDataProvider::copyInto (juce::AudioBuffer<float>& dest, int channels, int samples, const float* const* source) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        if (source != nullptr && source[c] != nullptr)
            dest.copyFrom (c, 0, source[c], samples);
        else
            juce::FloatVectorOperations::clear (dest.getWritePointer (c), samples);
    }
}

void SpectrumDataProvider::storeBlock (int numChannels, int numSamples, const float* const* input, const float* const* output) noexcept
{
    const int capChannels = capacityChannels.load();
    const int capSamples = capacitySamples.load();

    if (capChannels <= 0 || capSamples <= 0)
        return;

    const int n = numChannels <= 0 ? 1 : juce::jmin (numChannels, capChannels);
    const int m = numSamples <= 0 ? 1 : juce::jmin (numSamples, capSamples);
    auto& slot = slots[backSlot];

    if (slot.input.getNumChannels() < n || slot.input.getNumSamples() < m)
        return;

    copyInto (slot.input, n, m, input);
    copyInto (slot.output, n, m, output);
    slot.channels = n;
    slot.samples = m;

    // Publish: the filled slot becomes the middle one, the old middle slot
    // (which no reader holds) becomes the writer's next back slot.
    backSlot = middleSlot.exchange (backSlot | freshBit, std::memory_order_acq_rel) & ~freshBit;
}

juce::AudioBuffer<float> SpectrumDataProvider::readLatest (bool input) const
{
    const std::lock_guard<std::mutex> lock (readerMutex);

    if ((middleSlot.load (std::memory_order_acquire) & freshBit) != 0)
        frontSlot = middleSlot.exchange (frontSlot, std::memory_order_acq_rel) & ~freshBit;

    const auto& slot = slots[frontSlot];

    if (slot.channels <= 0 || slot.samples <= 0)
        return {};

    const auto& source = input ? slot.input : slot.output;
    juce::AudioBuffer<float> copy (slot.channels, slot.samples);

    for (int c = 0; c < slot.channels; ++c)
        copy.copyFrom (c, 0, source, c, 0, slot.samples);

    return copy;
}

juce::AudioBuffer<float> SpectrumDataProvider::getLatestInputBlock() const  { return readLatest (true); }
juce::AudioBuffer<float> SpectrumDataProvider::getLatestOutputBlock() const { return readLatest (false); }

} // namespace SorvelNodes
