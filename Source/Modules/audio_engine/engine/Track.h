#pragma once

#include "audio_engine/engine/Clip.h"
#include "audio_engine/engine/PluginList.h"

namespace audioengine
{

class VolumeAndPanPlugin;

/** Base of an edit's tracks: a state tree, a plug-in list, mute and solo. Message thread. */
class Track
{
public:
    Track (Edit&, juce::ValueTree state);
    virtual ~Track();

    Edit& edit;
    juce::ValueTree state;
    PluginList pluginList;

    juce::String getName() const;
    void setName (const juce::String&);

    void setMute (bool);
    bool isMuted() const;
    void setSolo (bool);
    bool isSolo() const;

    JUCE_DECLARE_NON_COPYABLE (Track)
};

/** Where a track's audio goes: a device named by the application. All tracks reach the master bus. */
class TrackOutput
{
public:
    explicit TrackOutput (Track& ownerTrack) : track (ownerTrack) {}

    void setOutputByName (const juce::String& deviceName);
    juce::String getOutputName() const;

private:
    Track& track;
};

/** A track of wave clips. */
class AudioTrack : public Track
{
public:
    AudioTrack (Edit&, juce::ValueTree state);
    ~AudioTrack() override;

    /** The clips, ordered by start time. */
    juce::Array<Clip*> getClips() const;

    /**
        Adds a wave clip for the file at the position; with deleteExistingClips
        the clips overlapping that time go first. Null when no clip can be made
        (no file, negative length).
    */
    WaveAudioClip::Ptr insertWaveClip (const juce::String& name, const juce::File& file,
                                       ClipPosition position, bool deleteExistingClips);

    /** Removes every clip that overlaps the range. */
    void deleteRegion (TimeRange range);

    void removeAllClips();
    void removeClip (Clip*);

    /** The first volume-and-pan plug-in of the track's list, or null. */
    VolumeAndPanPlugin* getVolumePlugin() const;

    TrackOutput& getOutput() noexcept { return output; }

    /** Adopts a clip whose state is already a child of the track (edit loading). */
    void addLoadedClip (const juce::ValueTree& clipState);

private:
    juce::ReferenceCountedArray<Clip> clips;
    TrackOutput output { *this };
};

/** The master bus: its plug-in list is the master chain. */
class MasterTrack : public Track
{
public:
    using Track::Track;
};

} // namespace audioengine
