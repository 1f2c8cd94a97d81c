#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace sorvel
{

/**
    The view of a hosted plug-in node that its processing core and the node
    graph use. The node lives with the audio engine bridge; the core only
    knows this interface, so the graph core needs no plug-in hosting code.

    Threads are stated per operation; the audio-thread ones never block.
*/
class IExternalPluginProcessingNode
{
public:
    virtual ~IExternalPluginProcessingNode() = default;

    /** The effective bypass (a staged change included). Any thread; no lock. */
    virtual bool isBypassed() const = 0;

    /** True when the plug-in side can process: no plug-in, or a prepared one.
        (The engine graph's own isReadyToProcess of the node is about its
        inputs.) Audio thread; try-lock only. */
    virtual bool isPluginReadyToProcess() = 0;

    /** Prepares the hosted plug-in for rate and block size. Message or render-building thread. */
    virtual void prepareForPlaybackWithSettings (double sampleRate, int blockSize) = 0;

    /** The plug-in's latency in samples. Audio thread; try-lock only. */
    virtual int getLatencySamples() const = 0;

    /** The node feeding the plug-in's sidechain (0: none). Any thread. */
    virtual int getSidechainNodeId() const = 0;

    /** Channels of the plug-in's first input and output bus. Audio thread; try-lock only. */
    virtual int getNumInputChannels() const = 0;
    virtual int getNumOutputChannels() const = 0;

    /** The node parameter's raw value, or null. Any thread. */
    virtual std::atomic<float>* getRawParameterValue (const juce::String& id) const = 0;

    /** Runs the plug-in alone over buffer (no gains, mix or bypass); false
        when it could not (busy, not prepared, sizes that do not fit). Audio
        thread; never blocks or allocates. */
    virtual bool processAudioBuffer (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;

    /** The node's saved state and its restore. Message thread. */
    virtual juce::ValueTree saveState() const = 0;
    virtual bool loadState (const juce::ValueTree& state) = 0;

    /** Releases the plug-in's resources before removal. Message thread. */
    virtual void releasePluginResources() = 0;

    /** Stops processing and cancels pending work before the graph removes the node. */
    virtual void prepareForRemoval() = 0;

    /** An installed plug-in whose preparation failed. Any thread but the audio thread. */
    virtual bool isPreparationFailed() const = 0;

    /** The hosted plug-in's name, "No Plugin" without one. */
    virtual juce::String getPluginName() const = 0;

    /** The "PluginState" tree of the hosted plug-in. Message thread. */
    virtual juce::ValueTree getPluginState() const = 0;
};

} // namespace sorvel
