#pragma once

#include "audio_engine/engine/EditRenderGraph.h"

#include <atomic>
#include <memory>

namespace audioengine
{

class Edit;
class TransportControl;

/**
    Plays an edit: owns the current playback graph snapshot and renders it
    block by block, driven by the device (through the engine's device manager)
    or, without hardware, by whoever calls renderBlock.

    createNode and the format changes run on the edit's thread; renderBlock
    runs on the device thread, takes no lock and allocates nothing. A new
    snapshot is published with one atomic store; the old one is freed on the
    edit's thread once the device thread has left it.
*/
class EditPlaybackContext
{
public:
    /** Takes the format from the device manager (44100 Hz / 256 without a device). */
    explicit EditPlaybackContext (TransportControl&);
    ~EditPlaybackContext();

    Edit& edit;
    TransportControl& transport;

    /** Builds (or rebuilds) the playback graph and initialises its plug-ins. */
    void createNode();

    /** Set once createNode has built a graph. */
    bool isPlaybackGraphAllocated() const noexcept { return graphAllocated.load(); }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept     { return blockSize; }

    /** Width of the master bus: max(2, widest clip), at most 16. */
    int getNumOutputChannels() const noexcept;

    /** Prepares for another format and rebuilds. */
    void setFormat (double newSampleRate, int newBlockSize);

    /** Whether clip reads wait for the disk (set without hardware: nothing real-time drives the context). */
    void setBlockingReads (bool shouldBlock);

    /** MIDI is not played by this engine; the dispatcher only keeps the time. */
    struct MidiNoteDispatcher
    {
        void setMasterTime (double) noexcept {}
    };

    MidiNoteDispatcher& getMidiNoteDispatcher() noexcept { return midiDispatcher; }

    /**
        Adds numSamples frames of the edit into the outputs (the caller clears
        them), split into chunks of at most the prepared block size. Applies
        pending seeks and resets, wraps at the loop end while looping, and
        advances the transport position while playing.
    */
    void renderBlock (float* const* outputs, int numOutputs, int numSamples) noexcept;

private:
    void publish (std::unique_ptr<EditRenderGraph>);
    void waitForRenderToLeave();

    double sampleRate = 44100.0;
    int blockSize = 256;
    bool blockingReads = false;
    std::unique_ptr<EditRenderGraph> ownedGraph;
    std::atomic<EditRenderGraph*> currentGraph { nullptr };
    std::atomic<bool> graphAllocated { false };
    std::atomic<int> rendersInProgress { 0 };
    std::atomic<uint64_t> renderEpoch { 0 };
    int64_t timelinePosition = 0;   // device thread
    bool needsJump = true;          // device thread
    MidiNoteDispatcher midiDispatcher;

    JUCE_DECLARE_NON_COPYABLE (EditPlaybackContext)
};

} // namespace audioengine
