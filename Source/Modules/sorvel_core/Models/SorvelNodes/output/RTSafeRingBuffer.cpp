#include "RTSafeRingBuffer.h"

namespace SorvelNodes
{

RTSafeRingBuffer::SlotStorage::SlotStorage (int channels, int samples)
    : capacityChannels (channels), capacitySamples (samples)
{
    for (auto& slot : slots)
    {
        slot.data.assign ((size_t) channels * (size_t) samples, 0.0f);
        slot.capacityChannels = channels;
        slot.capacitySamples = samples;
    }
}

bool RTSafeRingBuffer::resize (int channels, int samples)
{
    channels = juce::jmax (1, channels);
    samples = juce::jmax (1, samples);

    const auto [c, s] = getCapacity();

    if (c == channels && s == samples)
        return true;

    std::shared_ptr<SlotStorage> storage;

    try
    {
        storage = std::make_shared<SlotStorage> (channels, samples);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    releaseRetired();

    if (slots.load() == nullptr)
    {
        writeIndex = 0;
        slots.store (std::move (storage));
    }
    else
    {
        pendingSlots.store (std::move (storage));
    }

    return true;
}

std::pair<int, int> RTSafeRingBuffer::getCapacity() const
{
    if (auto pending = pendingSlots.load())
        return { pending->capacityChannels, pending->capacitySamples };

    if (auto current = slots.load())
        return { current->capacityChannels, current->capacitySamples };

    return { 0, 0 };
}

bool RTSafeRingBuffer::push (int channels, int samples, uint64_t sequence, const float* const* source) noexcept
{
    // A waiting storage is installed here only when the last one parked has
    // been freed, so this thread never drops the final reference to a storage.
    if (pendingSlots.load() != nullptr && retired.load() == nullptr)
    {
        auto incoming = pendingSlots.exchange (nullptr);

        if (incoming != nullptr)
        {
            writeIndex = 0;
            retired.store (slots.exchange (std::move (incoming)));
        }
    }

    const auto storage = slots.load();

    if (storage == nullptr || source == nullptr)
        return false;

    auto& slot = storage->slots[(size_t) ((writeIndex.load() + 1) & (numSlots - 1))];
    slot.valid = false;

    const int count = juce::jmin (channels, slot.capacityChannels);
    const int length = juce::jmin (samples, slot.capacitySamples);

    if (count < 1 || length < 1)
    {
        std::fill (slot.data.begin(), slot.data.end(), 0.0f);
        slot.numChannels = slot.numSamples = 0;
    }
    else
    {
        for (int c = 0; c < count; ++c)
        {
            auto* out = slot.data.data() + (size_t) c * (size_t) slot.capacitySamples;
            std::copy_n (source[c], length, out);
            std::fill (out + length, out + slot.capacitySamples, 0.0f);
        }

        slot.numChannels = count;
        slot.numSamples = length;
    }

    slot.sequence = sequence;
    slot.valid = count >= 1 && length >= 1;
    writeIndex.fetch_add (1);
    return true;
}

std::pair<std::shared_ptr<const RTSafeRingBuffer::SlotStorage>, const RTSafeRingBuffer::Slot*> RTSafeRingBuffer::readLatest() const
{
    std::shared_ptr<const SlotStorage> storage = slots.load();

    if (storage == nullptr)
        return { nullptr, nullptr };

    const auto& slot = storage->slots[(size_t) (writeIndex.load() & (numSlots - 1))];
    return { storage, slot.valid.load() ? &slot : nullptr };
}

} // namespace SorvelNodes
