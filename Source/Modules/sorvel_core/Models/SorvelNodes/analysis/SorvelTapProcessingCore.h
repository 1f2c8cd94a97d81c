#pragma once

#include "SorvelTapParameters.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace SorvelNodes
{

/**
    Base of the analysis tap cores: a tap observes the signal of the node it
    is bound to, never changes a sample of it, and publishes fixed-size
    snapshots that the displays read.

    One tap core exists per tap node id (TapCoreRegistry); the tap node, the
    render graph's fan-out node and the editors share it across rebuilds.

    Snapshots travel through a single-producer ring: the analysing thread
    copies a whole record into a free slot and only then publishes the slot,
    so a reader always takes a complete record (a full ring drops the new
    one, never blocks). Readers serialise among themselves on the snapshot
    mutex; the writer never takes it.

    A block that has frames but no channels counts as seen and is not
    analysed: there is nothing to read.

    Threads: processBuffer on the audio or render thread (one at a time per
    core; a second thread that reaches the same core skips the block),
    settings and preparation on the message thread, readers on any thread.
*/
class SorvelTapProcessingCore : public SorvelProcessingCore
{
public:
    /** What every tap core publishes; the meaning of values is per core. */
    struct TapSnapshot
    {
        int64_t position = 0;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t blockSize = 0;
        std::array<float, SorvelTapParameters::snapshotValues> values {};
    };

    /** Single-producer ring of snapshots; see the class comment. */
    class SnapshotQueue
    {
    public:
        /** Capacity n (n + 1 slots). Not while a writer or reader runs. */
        void reset (int capacity);

        /** Copies s into the ring; false (dropped) when full. Writer thread; no allocation. */
        bool push (const TapSnapshot& s) noexcept;

        /** Takes the oldest snapshot; false when empty. One reader at a time. */
        bool pop (TapSnapshot& out) noexcept;

        /** Drops everything queued. One reader at a time. */
        void clear() noexcept;

        int capacity() const noexcept { return lastIndex; }

    private:
        int32_t lastIndex = 0;
        std::atomic<int32_t> readIndex { -1 };
        std::atomic<int32_t> writeIndex { -1 };
        std::vector<TapSnapshot> storage;
    };

    SorvelTapProcessingCore (int32_t nodeId, int queueCapacity);
    ~SorvelTapProcessingCore() override;

    //==============================================================================
    /** Prepares the analysis and empties the queue. Message thread. */
    bool prepareProcessing (double sampleRate, int blockSize) override;
    using SorvelProcessingCore::prepareProcessing;

    /** Counts and analyses the block; the audio is never modified. Audio thread. */
    void processBuffer (const AudioView& block) override;

    int getNumInputChannels() const override;
    int getNumOutputChannels() const override;

    /** Stores the flag; switching bypass on also asks for an analysis reset. */
    void setBypassed (bool shouldBeBypassed) override;

    bool isSink() const override     { return false; }
    bool isTapCore() const override  { return true; }

    //==============================================================================
    /** The channel count the hosting node feeds (0 until set). Any thread. */
    void setTapChannelCount (int channels) noexcept  { channelCount.store (channels); }
    int getTapChannelCount() const noexcept          { return channelCount.load(); }

    /** Takes the oldest queued snapshot; false when none. Any thread but the audio thread. */
    bool popSnapshot (TapSnapshot& out);

    /** Drains the queue and keeps the newest snapshot; false when none was queued. */
    bool readLatestSnapshot (TapSnapshot& out);

    int64_t getSamplesAnalysed() const noexcept { return samplesAnalysed.load(); }
    int64_t getBlocksSeen() const noexcept      { return blocksSeen.load(); }
    int64_t getSamplesSeen() const noexcept     { return samplesSeen.load(); }
    int getScratchFrames() const noexcept       { return (int) scratch.getNumFrames(); }

    /** Set by every graph build: a tap without a bound source stops analysing. */
    std::atomic<bool> analysisEnabled { true };
    /** Raised when the tap is bypassed or disabled; the next block resets the analysis. */
    std::atomic<bool> resetRequested { false };
    /** One thread at a time analyses this core. */
    std::atomic<bool> analysisBusy { false };

protected:
    /** Sizes the analysis for a rate and block size. Message thread, inside the structural change. */
    virtual void prepareAnalysis (double sampleRate, int blockSize);

    /** Analyses one block with at least one channel and one frame. Audio thread: no lock, no allocation. */
    virtual void analyseBlock (const AudioView& block);

    /** Forgets the analysis history. Audio thread. */
    virtual void resetAnalysis();

    /** Stamps and queues a snapshot (values filled by the caller). Audio thread. */
    void publishSnapshot (TapSnapshot& snapshot, int channels) noexcept;

    /** The base state tree plus the given settings and "bypassed". */
    juce::ValueTree saveTapState (std::initializer_list<std::pair<const char*, juce::var>> settings) const;

    /** True when state is this core's tree (its adapter state restored); the caller applies its settings, then restoreTapBypass. */
    bool acceptsTapState (const juce::ValueTree& state);
    void restoreTapBypass (const juce::ValueTree& state);

    /** Applies every listed key that state holds through setParameterValue (which clamps). */
    void applyTapSettings (const juce::ValueTree& state, std::initializer_list<const char*> ids);

    /** The clamped publish rate; recomputes interval at once when the core is prepared. */
    float applyPublishRate (const SorvelTapParameters::Range& range, float value, int32_t& interval) const noexcept;

    std::atomic<int> channelCount { 0 };

private:
    SnapshotQueue queue;
    std::mutex snapshotMutex;
    std::atomic<int64_t> samplesAnalysed { 0 }, blocksSeen { 0 }, samplesSeen { 0 };
    audioengine::buffer::ChannelArrayBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (SorvelTapProcessingCore)
};

} // namespace SorvelNodes
