#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <mutex>

namespace SorvelNodes
{

/**
    Hands the latest processed block (input and output) from a processing
    thread to the spectrum displays.

    Three slots, each an input and an output buffer: the writer fills its own
    back slot and swaps it with the middle slot in one atomic exchange; a
    reader takes the middle slot as its front slot when a newer block waits
    there, and copies only from the front slot, which the writer never
    touches. So a reader never sees half of an update, and the writer never
    waits. Readers are serialised among themselves by a mutex the writer
    never takes.

    Threads: storeBlock on the owner's processing thread (no lock, no
    allocation); prepare while that thread is not processing; the readers on
    the message thread or any other thread. Displays hold a
    juce::WeakReference to the provider.
*/
class SpectrumDataProvider
{
public:
    static constexpr int maxChannels = 8;
    static constexpr int minSamples = 64, maxSamples = 65536;

    /** Prepared for 2 channels of 8192 samples. */
    SpectrumDataProvider();
    virtual ~SpectrumDataProvider();

    /** Sizes the slots for channels (1..8) × samples (64..65536); buffers
        only grow, the recorded capacity follows every call. */
    void prepare (int numChannels, int numSamples);

    /** Stores one block (min(c, capacity) channels of min(k, capacity)
        samples; a null pointer list or entry stores silence) and publishes it.
        Dropped when the provider has no capacity. Processing thread. */
    void storeBlock (int numChannels, int numSamples, const float* const* input, const float* const* output) noexcept;

    /** A copy of the latest published input block; empty before any store. */
    juce::AudioBuffer<float> getLatestInputBlock() const;

    /** A copy of the latest published output block; empty before any store. */
    juce::AudioBuffer<float> getLatestOutputBlock() const;

    int getCapacityChannels() const noexcept { return capacityChannels.load(); }
    int getCapacitySamples() const noexcept  { return capacitySamples.load(); }

    /** The rate of the stored blocks, set by the owner when it prepares. */
    std::atomic<double> sampleRate { 48000.0 };

private:
    struct Slot
    {
        juce::AudioBuffer<float> input, output;
        int channels = 0, samples = 0;
    };

    static void copyInto (juce::AudioBuffer<float>& dest, int channels, int samples, const float* const* source) noexcept;
    juce::AudioBuffer<float> readLatest (bool input) const;

    static constexpr int freshBit = 4;

    Slot slots[3];
    int backSlot = 0;                       // the writer's own
    mutable std::atomic<int> middleSlot { 1 };  // slot index, plus freshBit when a block waits
    mutable int frontSlot = 2;              // the readers' own, under readerMutex
    mutable std::mutex readerMutex;

    std::atomic<int> capacityChannels { 0 }, capacitySamples { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SpectrumDataProvider)
    JUCE_DECLARE_NON_COPYABLE (SpectrumDataProvider)
};

} // namespace SorvelNodes
