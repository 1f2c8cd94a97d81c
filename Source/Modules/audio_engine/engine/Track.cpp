#include "audio_engine/engine/Track.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/VolumeAndPanPlugin.h"

namespace audioengine
{

Track::Track (Edit& e, juce::ValueTree s)
    : edit (e), state (s), pluginList (e, this, s)
{
}

Track::~Track() = default;

juce::String Track::getName() const          { return state.getProperty ("name").toString(); }
void Track::setName (const juce::String& n)  { state.setProperty ("name", n, nullptr); }
void Track::setMute (bool b)                 { state.setProperty ("mute", b, nullptr); }
bool Track::isMuted() const                  { return state.getProperty ("mute", false); }
void Track::setSolo (bool b)                 { state.setProperty ("solo", b, nullptr); }
bool Track::isSolo() const                   { return state.getProperty ("solo", false); }

void TrackOutput::setOutputByName (const juce::String& deviceName)
{
    track.state.setProperty ("outputDevice", deviceName, nullptr);
}

juce::String TrackOutput::getOutputName() const
{
    return track.state.getProperty ("outputDevice").toString();
}

//==============================================================================
AudioTrack::AudioTrack (Edit& e, juce::ValueTree s) : Track (e, std::move (s)) {}

AudioTrack::~AudioTrack()
{
    for (auto* clip : clips)
        clip->track = nullptr;
}

juce::Array<Clip*> AudioTrack::getClips() const
{
    juce::Array<Clip*> result;

    for (auto* clip : clips)
        result.add (clip);

    std::stable_sort (result.begin(), result.end(),
                      [] (Clip* a, Clip* b) { return a->getPosition().getStart() < b->getPosition().getStart(); });
    return result;
}

void AudioTrack::addLoadedClip (const juce::ValueTree& clipState)
{
    if (! clipState.hasType ("CLIP") || clipState.getProperty ("type").toString() != "wave")
        return;

    auto clip = new WaveAudioClip (edit, clipState);
    clip->track = this;
    clips.add (clip);
}

WaveAudioClip::Ptr AudioTrack::insertWaveClip (const juce::String& name, const juce::File& file,
                                               ClipPosition position, bool deleteExistingClips)
{
    if (file == juce::File() || position.getLength() < 0.0 || ! std::isfinite (position.getLength()))
        return {};

    if (deleteExistingClips)
        deleteRegion (position.time);

    juce::ValueTree clipState ("CLIP");
    clipState.setProperty ("type", "wave", nullptr);
    clipState.setProperty ("name", name, nullptr);
    clipState.setProperty ("source", file.getFullPathName(), nullptr);
    clipState.setProperty ("start", position.getStart(), nullptr);
    clipState.setProperty ("length", position.getLength(), nullptr);
    clipState.setProperty ("offset", juce::jmax (0.0, position.offset), nullptr);
    clipState.setProperty ("speedRatio", 1.0, nullptr);

    WaveAudioClip::Ptr clip (new WaveAudioClip (edit, clipState));
    clip->track = this;
    clips.add (clip.get());
    state.appendChild (clipState, nullptr);
    return clip;
}

void AudioTrack::removeClip (Clip* clip)
{
    if (clip == nullptr || ! clips.contains (clip))
        return;

    Clip::Ptr keepAlive (clip);
    clip->track = nullptr;
    clips.removeObject (clip);
    state.removeChild (clip->state, nullptr);
}

void AudioTrack::deleteRegion (TimeRange range)
{
    for (auto* clip : getClips())
    {
        const auto time = clip->getPosition().time;

        if (time.intersects (range) || (time.isEmpty() && range.contains (time.getStart())))
            removeClip (clip);
    }
}

void AudioTrack::removeAllClips()
{
    for (auto* clip : getClips())
        removeClip (clip);
}

VolumeAndPanPlugin* AudioTrack::getVolumePlugin() const
{
    for (auto* plugin : pluginList)
        if (auto* volume = dynamic_cast<VolumeAndPanPlugin*> (plugin))
            return volume;

    return nullptr;
}

} // namespace audioengine
