#pragma once

#include "audio_engine/engine/PluginCache.h"
#include "audio_engine/engine/ProjectItemID.h"
#include "audio_engine/engine/TempoSequence.h"
#include "audio_engine/engine/Track.h"
#include "audio_engine/engine/TransportControl.h"
#include "audio_engine/engine/VolumeAndPanPlugin.h"

#include <atomic>
#include <functional>
#include <memory>

namespace audioengine
{

class Engine;
class EditPlaybackContext;

/** What an edit is made for. */
enum class EditRole
{
    forEditing = 0,
    forRendering,
    forExamining
};

/**
    An arrangement of audio tracks with wave clips and plug-in lists, a master
    track and master volume, backed by one "EDIT" state tree.

    An edit belongs to the thread that made it (or the message thread): it has
    no thread checks and no shared unguarded state, so different edits may be
    used on different threads at once. Making one starts no audio and no
    threads. Destroy edits before their engine; destroying one stops and frees
    its playback first.
*/
class Edit : private juce::ValueTree::Listener
{
public:
    /** Progress of a load; always optional. */
    struct LoadContext
    {
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> completed { false }, shouldExit { false };
    };

    struct Options
    {
        Engine& engine;
        juce::ValueTree editState = {};
        ProjectItemID editProjectItemID = {};
        EditRole role = EditRole::forEditing;
        LoadContext* loadContext = nullptr;
        int numUndoLevelsToStore = 30;
        std::function<juce::File()> editFileRetriever = {};
        std::function<juce::File (const juce::String&)> filePathResolver = {};
        /** Audio tracks made when the state has none. */
        int numAudioTracks = 1;
        /** Accepted for callers that pass it; not used. */
        double extraTrackLevelDb = 0.0;
    };

    /** Reads tracks, clips and plug-ins from the state (an invalid state is an empty edit). */
    explicit Edit (const Options&);
    ~Edit() override;

    /** An edit from options, or null when it cannot be made. */
    static std::unique_ptr<Edit> createEdit (const Options&);

    /** An edit with one audio track and a master track. */
    static std::unique_ptr<Edit> createSingleTrackEdit (Engine&, EditRole = EditRole::forEditing);

    Engine& engine;
    juce::ValueTree state;

    ProjectItemID getProjectItemID() const;
    EditRole getEditRole() const noexcept { return role; }

    /** The file the edit belongs to (from the options' callback), or none. */
    juce::File getEditFile() const;

    TransportControl& getTransport() noexcept { return *transport; }

    /** The allocated playback context, or null. */
    EditPlaybackContext* getCurrentPlaybackContext() const;

    /** End of the last clip of any audio track, in seconds (0 without clips). */
    double getLength() const;

    /** Measured on every call, so there is nothing stored to clear. */
    void invalidateStoredLength() {}

    TempoSequence& getTempoSequence() noexcept { return tempoSequence; }

    juce::Array<AudioTrack*> getAudioTracks() const;
    void ensureNumberOfAudioTracks (int minimumNumTracks);

    /** Inserts a track at index (clamped); addDefaultPlugins puts a volume-and-pan plug-in on it. */
    AudioTrack* insertNewAudioTrack (int index, SelectionManager*, bool addDefaultPlugins = true);

    MasterTrack* getMasterTrack() const noexcept { return masterTrack.get(); }
    MasterTrack* ensureMasterTrack();

    /** Applied after the master plug-ins. */
    VolumeAndPanPlugin::Ptr getMasterVolumePlugin() const { return masterVolume; }

    PluginCache& getPluginCache() noexcept { return pluginCache; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }

    /** True while a render of this edit runs. */
    bool isRendering() const noexcept { return rendering.load(); }
    void setRendering (bool isNowRendering) noexcept { rendering = isNowRendering; }

    /** No modifiers are modelled: nothing to do. */
    void updateModifierTimers (double editTime, int numSamples);

    /** Asks every plug-in to write its state into the tree. */
    void flushState();

    /** Every plug-in of every track, the master chain and the master volume. */
    juce::Array<Plugin*> getAllPlugins() const;

    /** Raised by every change that playback must follow (clips, plug-ins, tracks). */
    uint64_t getStructureVersion() const noexcept { return structureVersion.load(); }

private:
    void loadFromState();
    std::unique_ptr<AudioTrack> createTrack (juce::ValueTree trackState);
    void loadPlugins (PluginList&, const juce::ValueTree& parent);
    void structureChanged();

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    const EditRole role;
    std::function<juce::File()> editFileRetriever;
    juce::UndoManager undoManager;
    TempoSequence tempoSequence;
    PluginCache pluginCache { *this };
    std::unique_ptr<MasterTrack> masterTrack;
    std::vector<std::unique_ptr<AudioTrack>> audioTracks;
    VolumeAndPanPlugin::Ptr masterVolume;
    std::atomic<bool> rendering { false };
    std::atomic<uint64_t> structureVersion { 0 };
    std::unique_ptr<TransportControl> transport;

    JUCE_DECLARE_NON_COPYABLE (Edit)
};

/** A new empty "EDIT" state with a new project-item id. */
juce::ValueTree createEmptyEdit (Engine&);

/** A new empty edit belonging to the file (or to none). */
std::unique_ptr<Edit> createEmptyEdit (Engine&, const juce::File& editFile);

} // namespace audioengine
