#pragma once

#include "audio_engine/engine/ResamplingQuality.h"
#include "audio_engine/midi/MidiMessageArray.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace audioengine
{

class Edit;
class Engine;
class Track;
class PluginList;

/** What a plug-in is made from: its edit and its "PLUGIN" state tree. */
struct PluginCreationInfo
{
    Edit& edit;
    juce::ValueTree state;
    bool isNewPlugin = false;
};

/** The format a plug-in is prepared for. */
struct PluginInitialisationInfo
{
    double startTime = 0.0;
    double sampleRate = 44100.0;
    int blockSizeSamples = 512;
};

/**
    One block for a plug-in. The playback context and the renders always pass
    a destination buffer whose size is exactly the block, starting at sample 0.
*/
struct PluginRenderContext
{
    juce::AudioBuffer<float>* destBuffer = nullptr;
    int bufferStartSample = 0;
    int bufferNumSamples = 0;
    MidiMessageArray* bufferForMidiMessages = nullptr;
    TimeRange editTime;
    bool isPlaying = false;
    bool isRendering = false;
};

/**
    Base of the effects in an edit's plug-in lists. Its state is a "PLUGIN"
    tree with the property "type" (the registered type name) and "enabled".

    initialise/deinitialise are called off the audio thread by whoever runs
    the plug-in (playback context, render); applyToBuffer on the audio or
    render thread. A disabled plug-in is not called by the engine's graphs.
*/
class Plugin : public juce::ReferenceCountedObject,
               private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Plugin>;

    /** Throws std::runtime_error when the state tree is not valid. */
    explicit Plugin (const PluginCreationInfo&);
    ~Plugin() override;

    Edit& edit;
    Engine& engine;
    juce::ValueTree state;

    /** The registered type name. */
    virtual juce::String getPluginType() = 0;

    /** Display name; defaults to the type. */
    virtual juce::String getName();

    /** Longer description; defaults to the name. */
    virtual juce::String getSelectableDescription();

    /** Prepares for playback or rendering. */
    virtual void initialise (const PluginInitialisationInfo&);

    /** Releases what initialise prepared. */
    virtual void deinitialise();

    /** Processes the context's buffer in place. Audio thread. */
    virtual void applyToBuffer (const PluginRenderContext&);

    /** Reported latency; the engine does not compensate it. */
    virtual double getLatencySeconds();

    /** Writes any internal state into the state tree (before the edit state is read). */
    virtual void flushPluginStateToValueTree();

    /** Reads internal state back after the plug-in was made from an existing tree. */
    virtual void restorePluginStateFromValueTree (const juce::ValueTree&);

    bool isEnabled() const noexcept { return enabled.load (std::memory_order_acquire); }
    void setEnabled (bool shouldBeEnabled);

    /** The track whose list holds it (also the master track), or null. */
    Track* getOwnerTrack() const noexcept { return ownerList != nullptr ? ownerTrack : nullptr; }

    /** Leaves the list that holds it. */
    void removeFromParent();

    /** Whether initialise ran without a later deinitialise, and for which format. */
    bool isInitialised() const noexcept { return initialised; }

private:
    friend class PluginList;
    friend class EditRenderGraph;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    std::atomic<bool> enabled { true };
    PluginList* ownerList = nullptr;
    Track* ownerTrack = nullptr;
    bool initialised = false;
    double initialisedSampleRate = 0.0;
    int initialisedBlockSize = 0;
    int numActiveUsers = 0;

    JUCE_DECLARE_NON_COPYABLE (Plugin)
};

} // namespace audioengine
