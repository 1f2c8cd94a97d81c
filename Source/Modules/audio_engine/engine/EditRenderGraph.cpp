#include "audio_engine/engine/EditRenderGraph.h"
#include "audio_engine/engine/Edit.h"

namespace audioengine
{

EditRenderGraph::EditRenderGraph (Edit& edit, const Options& o) : options (o)
{
    auto shouldUse = [this] (Plugin* plugin) { return options.includeDisabledPlugins || plugin->isEnabled(); };

    bool anySolo = false;
    juce::Array<AudioTrack*> includedTracks;

    for (auto* track : edit.getAudioTracks())
    {
        if (options.allowedTracks != nullptr && ! options.allowedTracks->contains (track))
            continue;

        includedTracks.add (track);
        anySolo = anySolo || track->isSolo();
    }

    int widestClip = 0;

    for (auto* track : includedTracks)
    {
        if (track->isMuted() || (anySolo && ! track->isSolo()))
            continue;

        TrackPlayer player;

        for (auto* clip : track->getClips())
        {
            if (options.allowedClips != nullptr && ! options.allowedClips->contains (clip))
                continue;

            if (auto* wave = dynamic_cast<WaveAudioClip*> (clip))
            {
                auto clipPlayer = std::make_unique<ClipPlayer> (*wave, options.sampleRate, options.blockSize,
                                                                options.blockingReads);

                if (clipPlayer->isValid())
                {
                    widestClip = juce::jmax (widestClip, clipPlayer->getNumChannels());
                    player.clips.push_back (std::move (clipPlayer));
                }
            }
        }

        if (options.includeTrackPlugins)
            for (auto* plugin : track->pluginList)
                if (shouldUse (plugin))
                    player.plugins.push_back (plugin);

        tracks.push_back (std::move (player));
    }

    if (options.includeMasterPlugins)
    {
        if (auto* master = edit.getMasterTrack())
            for (auto* plugin : master->pluginList)
                if (shouldUse (plugin))
                    masterPlugins.push_back (plugin);

        masterVolume = edit.getMasterVolumePlugin().get();
    }

    for (auto& track : tracks)
        allPlugins.insert (allPlugins.end(), track.plugins.begin(), track.plugins.end());

    allPlugins.insert (allPlugins.end(), masterPlugins.begin(), masterPlugins.end());

    if (masterVolume != nullptr)
        allPlugins.push_back (masterVolume);

    numChannels = juce::jlimit (options.minimumChannels, options.maximumChannels, widestClip);
    trackBuffer.setSize (numChannels, options.blockSize);
    busBuffer.setSize (numChannels, options.blockSize);
    midi.reserve (256);
}

EditRenderGraph::~EditRenderGraph() = default;

int EditRenderGraph::getNumClipPlayers() const noexcept
{
    int count = 0;

    for (auto& track : tracks)
        count += (int) track.clips.size();

    return count;
}

void EditRenderGraph::initialisePlugins (double startTime)
{
    for (auto& plugin : allPlugins)
    {
        if (plugin->initialised && plugin->initialisedSampleRate == options.sampleRate
              && plugin->initialisedBlockSize == options.blockSize)
            continue;

        plugin->initialise ({ startTime, options.sampleRate, options.blockSize });
        plugin->initialised = true;
        plugin->initialisedSampleRate = options.sampleRate;
        plugin->initialisedBlockSize = options.blockSize;
    }
}

void EditRenderGraph::deinitialisePlugin (Plugin& plugin)
{
    if (! plugin.initialised)
        return;

    plugin.deinitialise();
    plugin.initialised = false;
    plugin.initialisedSampleRate = 0.0;
    plugin.initialisedBlockSize = 0;
}

void EditRenderGraph::reset() noexcept
{
    for (auto& track : tracks)
        for (auto& clip : track.clips)
            clip->reset();
}

void EditRenderGraph::runPlugins (const std::vector<Plugin::Ptr>& plugins, juce::AudioBuffer<float>& buffer,
                                  int numSamples, double editTime, bool isPlaying, bool isRendering) noexcept
{
    if (plugins.empty())
        return;

    // A buffer of exactly this block over the scratch channels (no allocation up to 32 channels).
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    const TimeRange time { editTime, editTime + numSamples / options.sampleRate };

    for (auto& plugin : plugins)
    {
        midi.clear();
        PluginRenderContext context { &block, 0, numSamples, &midi, time, isPlaying, isRendering };
        plugin->applyToBuffer (context);
    }
}

void EditRenderGraph::render (int64_t timelineSample, int numSamples, bool isPlaying, bool isRendering,
                              float* const* dest, int numDestChannels, int destOffset) noexcept
{
    numSamples = juce::jmin (numSamples, options.blockSize);

    if (numSamples <= 0)
        return;

    const auto editTime = (double) timelineSample / options.sampleRate;
    busBuffer.clear (0, numSamples);

    for (auto& track : tracks)
    {
        trackBuffer.clear (0, numSamples);

        if (isPlaying)
            for (auto& clip : track.clips)
                clip->render (timelineSample, numSamples, trackBuffer.getArrayOfWritePointers(), numChannels);

        runPlugins (track.plugins, trackBuffer, numSamples, editTime, isPlaying, isRendering);

        for (int c = 0; c < numChannels; ++c)
            busBuffer.addFrom (c, 0, trackBuffer, c, 0, numSamples);
    }

    runPlugins (masterPlugins, busBuffer, numSamples, editTime, isPlaying, isRendering);

    if (masterVolume != nullptr && (options.includeDisabledPlugins || masterVolume->isEnabled()))
    {
        juce::AudioBuffer<float> block (busBuffer.getArrayOfWritePointers(), numChannels, numSamples);
        midi.clear();
        masterVolume->applyToBuffer ({ &block, 0, numSamples, &midi,
                                       { editTime, editTime + numSamples / options.sampleRate }, isPlaying, isRendering });
    }

    for (int c = 0; c < juce::jmin (numDestChannels, numChannels); ++c)
        if (dest[c] != nullptr)
            juce::FloatVectorOperations::add (dest[c] + destOffset, busBuffer.getReadPointer (c), numSamples);
}

} // namespace audioengine
