#pragma once

#include "audio_engine/buffer/ChannelArrayBuffer.h"
#include "audio_engine/graph/NodeProperties.h"
#include "audio_engine/graph/PlaybackInitialisationInfo.h"
#include "audio_engine/midi/MidiMessageArray.h"

#include <atomic>
#include <vector>

namespace audioengine::graph
{

/**
    Base of every node of a playback graph.

    A node owns an output buffer (numberOfChannels × blockSize, sized by
    initialise) and a MIDI array. Each block the player calls
    prepareForNextBlock(range) on every node, then process(numSamples, range) on
    every node in post-order: the base clears the node's output, hands the
    subclass a ProcessContext over the first numSamples frames, and keeps that
    view as the processed output that consumers read through
    getProcessedOutput().

    Threads: initialise/prepareToPlay run off the audio thread; the per-block
    calls run on one audio (or render) thread and must not allocate or lock.

    C++ note: a subclass that overrides process(ProcessContext&) hides the
    block call process(numSamples, range). Call it through a Node&, as
    node.Node::process(n, r), or add `using audioengine::graph::Node::process;`.

    The base adds no other public names, so project classes that also derive
    from other bases keep their own (getName, prepare, …) unambiguous.
*/
class Node
{
public:
    Node();
    virtual ~Node();

    /** The audio and MIDI a node produces for one block. */
    struct AudioAndMidiBuffer
    {
        buffer::ChannelArrayView<float> audio;
        MidiMessageArray& midi;
    };

    /** One block's frame count, reference sample range and destination buffers. */
    struct ProcessContext
    {
        buffer::FrameCount numSamples;
        juce::Range<int64_t> referenceSampleRange;
        AudioAndMidiBuffer buffers;
    };

    /**
        Prepares the node for a graph: calls prepareToPlay(info), reads
        getNodeProperties(), sizes the output buffer to numberOfChannels ×
        blockSize (cleared), reserves the MIDI array and caches the direct
        inputs. May be called again to re-initialise. Allocates: never on the
        audio thread.
    */
    void initialise (const PlaybackInitialisationInfo& info);

    /** Subclasses prepare their own state here. Default: nothing. */
    virtual void prepareToPlay (const PlaybackInitialisationInfo& info);

    /** Marks the node unprocessed for the next block, then calls prefetchBlock. */
    void prepareForNextBlock (juce::Range<int64_t> referenceSampleRange);

    /** Called at the start of every block before any node processes. Default: nothing. */
    virtual void prefetchBlock (juce::Range<int64_t> referenceSampleRange);

    /**
        Processes one block: clears the first numSamples frames of the output
        and the MIDI array, calls process(ProcessContext&) over them, keeps
        that view as the processed output and sets the processed flag.
        numSamples is clamped to the prepared block size.
    */
    void process (buffer::FrameCount numSamples, juce::Range<int64_t> referenceSampleRange);

    /** Produces the node's output into the context's buffers. Audio thread. */
    virtual void process (ProcessContext& context) = 0;

    /**
        The output of the last block: by default the view that the block call
        kept. Forwarding nodes may return another node's output instead.
    */
    virtual AudioAndMidiBuffer getProcessedOutput();

    /** True once the block call of the current block has run. */
    bool hasProcessed() const noexcept;

    /** Called often, also on the audio thread: must not allocate. */
    virtual NodeProperties getNodeProperties() = 0;

    /** The nodes whose output this node reads. Defines the graph's edges. Default: none. */
    virtual std::vector<Node*> getDirectInputNodes();

    /** Default: every direct input has processed this block. */
    virtual bool isReadyToProcess();

    /** Nodes held by this node that are not direct inputs (visited by transforms). Default: none. */
    virtual std::vector<Node*> getInternalNodes();

    /** Lets a node rewrite its part of the graph before ordering. Default: no change (false). */
    virtual bool transform (Node& rootNode);

    /** Bytes of buffers the node holds. Default: the output buffer. */
    virtual size_t getAllocatedBytes() const;

private:
    friend struct NodeAccess;

    buffer::ChannelArrayBuffer<float> outputBuffer;
    MidiMessageArray outputMidi;
    buffer::ChannelArrayView<float> processedAudio;
    std::vector<Node*> cachedDirectInputs;
    std::atomic<bool> processed { false };

    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
};

/** Both spellings of the context type are in use. */
using ProcessContext = Node::ProcessContext;

/** The player's private access to a node: skipping a block that is not ready. */
struct NodeAccess
{
    /** Clears the node's output for a block it does not process; hasProcessed stays false. */
    static void skipBlock (Node& node, buffer::FrameCount numSamples) noexcept;
};

} // namespace audioengine::graph
