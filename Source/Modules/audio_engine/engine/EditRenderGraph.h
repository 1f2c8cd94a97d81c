#pragma once

#include "audio_engine/engine/ClipPlayer.h"
#include "audio_engine/engine/Plugin.h"

#include <memory>
#include <vector>

namespace audioengine
{

class Edit;
class Track;

/**
    A snapshot of an edit made for playback: per audio track its clip
    players, enabled plug-ins and audibility; the master chain and the master
    volume; and scratch buffers for one block. Built off the audio thread;
    render() allocates nothing and takes no lock.

    Audio flow: clips → track plug-ins → master bus → master plug-ins →
    master volume → destination channels.
*/
class EditRenderGraph
{
public:
    struct Options
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
        bool blockingReads = false;
        bool includeTrackPlugins = true;
        bool includeMasterPlugins = true;
        bool includeDisabledPlugins = false;
        const juce::Array<Clip*>* allowedClips = nullptr;
        const juce::Array<Track*>* allowedTracks = nullptr;
        int minimumChannels = 2;
        int maximumChannels = 16;
    };

    EditRenderGraph (Edit&, const Options&);
    ~EditRenderGraph();

    int getNumChannels() const noexcept { return numChannels; }

    /** Number of clips that could be opened for playback. */
    int getNumClipPlayers() const noexcept;
    double getSampleRate() const noexcept { return options.sampleRate; }
    int getBlockSize() const noexcept { return options.blockSize; }

    /** The plug-ins this snapshot calls. */
    const std::vector<Plugin::Ptr>& getPlugins() const noexcept { return allPlugins; }

    /** Initialises each plug-in unless it already is at this format. Off the audio thread. */
    void initialisePlugins (double startTime);

    /** Deinitialises a plug-in that initialisePlugins prepared (nothing otherwise). */
    static void deinitialisePlugin (Plugin&);

    /** Forgets the stream positions of all clip players (after a jump or a reset). */
    void reset() noexcept;

    /**
        Adds numSamples (at most the block size) of the edit's output, from
        timeline sample timelineSample, into dest starting at destOffset. While
        not playing the clips are silent but the plug-ins still run (tails).
    */
    void render (int64_t timelineSample, int numSamples, bool isPlaying, bool isRendering,
                 float* const* dest, int numDestChannels, int destOffset) noexcept;

private:
    struct TrackPlayer
    {
        std::vector<std::unique_ptr<ClipPlayer>> clips;
        std::vector<Plugin::Ptr> plugins;
    };

    void runPlugins (const std::vector<Plugin::Ptr>&, juce::AudioBuffer<float>& buffer, int numSamples,
                     double editTime, bool isPlaying, bool isRendering) noexcept;

    const Options options;
    std::vector<TrackPlayer> tracks;
    std::vector<Plugin::Ptr> masterPlugins, allPlugins;
    Plugin::Ptr masterVolume;
    int numChannels = 2;
    juce::AudioBuffer<float> trackBuffer, busBuffer;
    MidiMessageArray midi;
};

} // namespace audioengine
