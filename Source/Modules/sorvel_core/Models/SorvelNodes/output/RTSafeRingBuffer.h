#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    Four slots holding the most recent processed blocks, written by the audio
    thread and read by any thread (meters, previews, tests).

    The audio thread never allocates or frees storage here: a new storage is
    made by resize (off the audio thread) and handed over at the next push;
    the storage it replaces is parked and freed by the next resize or
    releaseRetired call, never by the audio thread.
*/
class RTSafeRingBuffer
{
public:
    static constexpr int numSlots = 4;

    struct Slot
    {
        std::vector<float> data;           ///< capacityChannels × capacitySamples, channel after channel
        int capacityChannels = 0, capacitySamples = 0;
        int numChannels = 0, numSamples = 0;
        uint64_t sequence = 0;
        std::atomic<bool> valid { false };

        const float* getChannel (int c) const noexcept { return data.data() + (size_t) c * (size_t) capacitySamples; }
    };

    struct SlotStorage
    {
        SlotStorage (int channels, int samples);
        std::array<Slot, numSlots> slots;
        const int capacityChannels, capacitySamples;
    };

    /** Makes a storage of the capacity unless the current one has it. The
        first storage is installed at once; later ones at the next push. False
        when memory ran out (the old storage stays). Never on the audio thread. */
    bool resize (int channels, int samples);

    /** Copies channels × samples (each limited to the capacity) from the
        channel pointers into the next slot. Audio thread: no allocation, no
        lock, no free. False without storage. */
    bool push (int channels, int samples, uint64_t sequence, const float* const* source) noexcept;

    /** The storage and its newest valid slot (null slot when none). Keep the
        returned storage while reading the slot. Any thread. */
    std::pair<std::shared_ptr<const SlotStorage>, const Slot*> readLatest() const;

    bool hasStorage() const { return slots.load() != nullptr; }

    /** The capacity of the storage the next push writes into (pending or current). Any thread. */
    std::pair<int, int> getCapacity() const;

    /** Frees a storage the audio thread has parked. Not on the audio thread. */
    void releaseRetired() { retired.store (nullptr); }

private:
    std::atomic<int> writeIndex { 0 };
    std::atomic<std::shared_ptr<SlotStorage>> slots, pendingSlots, retired;
};

} // namespace SorvelNodes
