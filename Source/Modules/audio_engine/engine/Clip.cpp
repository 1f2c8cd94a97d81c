#include "audio_engine/engine/Clip.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

namespace IDs
{
    const juce::Identifier name ("name"), start ("start"), length ("length"), offset ("offset"),
        source ("source"), speedRatio ("speedRatio"), resamplingQuality ("resamplingQuality"),
        autoTempo ("autoTempo"), autoPitch ("autoPitch"), elastiqueMode ("elastiqueMode"),
        proxyAllowed ("proxyAllowed"), fadeIn ("fadeIn"), fadeOut ("fadeOut"),
        fadeInType ("fadeInType"), fadeOutType ("fadeOutType"), sourceGeneration ("sourceGeneration");
}

Clip::Clip (Edit& e, juce::ValueTree s) : edit (e), state (std::move (s)) {}
Clip::~Clip() = default;

juce::String Clip::getName() const { return state.getProperty (IDs::name).toString(); }

ClipPosition Clip::getPosition() const
{
    const auto start = (double) state.getProperty (IDs::start, 0.0);
    const auto length = juce::jmax (0.0, (double) state.getProperty (IDs::length, 0.0));
    return { { start, start + length }, (double) state.getProperty (IDs::offset, 0.0) };
}

void Clip::setStart (double newStart, bool preserveSync, bool keepLength)
{
    const auto pos = getPosition();

    if (! keepLength)
    {
        const auto newLength = juce::jmax (0.0, pos.getEnd() - newStart);

        if (preserveSync)
        {
            const auto ratio = (double) state.getProperty (IDs::speedRatio, 1.0);
            setOffset (pos.offset + (newStart - pos.getStart()) * (ratio > 0.0 ? ratio : 1.0));
        }

        state.setProperty (IDs::length, newLength, getUndoManager());
    }

    state.setProperty (IDs::start, newStart, getUndoManager());
}

void Clip::setLength (double newLength, bool)
{
    state.setProperty (IDs::length, juce::jmax (0.0, newLength), getUndoManager());
}

void Clip::setOffset (double newOffset)
{
    state.setProperty (IDs::offset, juce::jmax (0.0, newOffset), getUndoManager());
}

void Clip::removeFromParent()
{
    if (track != nullptr)
        track->removeClip (this);
}

juce::UndoManager* Clip::getUndoManager() const { return &edit.getUndoManager(); }

//==============================================================================
WaveAudioClip::WaveAudioClip (Edit& e, juce::ValueTree s) : Clip (e, std::move (s)) {}

juce::File WaveAudioClip::getSourceFile() const
{
    const auto path = state.getProperty (IDs::source).toString();
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void WaveAudioClip::setSourceFile (const juce::File& file)
{
    state.setProperty (IDs::source, file.getFullPathName(), getUndoManager());
}

AudioFile WaveAudioClip::getAudioFile() const
{
    const auto file = getSourceFile();
    return file == juce::File() ? AudioFile() : AudioFile (edit.engine, file);
}

void WaveAudioClip::setSpeedRatio (double ratio)
{
    if (std::isfinite (ratio) && ratio > 0.0)
        state.setProperty (IDs::speedRatio, ratio, getUndoManager());
}

double WaveAudioClip::getSpeedRatio() const
{
    const auto ratio = (double) state.getProperty (IDs::speedRatio, 1.0);
    return ratio > 0.0 ? ratio : 1.0;
}

void WaveAudioClip::setResamplingQuality (ResamplingQuality quality)
{
    state.setProperty (IDs::resamplingQuality, (int) quality, getUndoManager());
}

ResamplingQuality WaveAudioClip::getResamplingQuality() const
{
    return (ResamplingQuality) juce::jlimit (0, 3, (int) state.getProperty (IDs::resamplingQuality, 0));
}

void WaveAudioClip::setAutoTempo (bool b)       { state.setProperty (IDs::autoTempo, b, getUndoManager()); }
bool WaveAudioClip::getAutoTempo() const        { return state.getProperty (IDs::autoTempo, false); }
void WaveAudioClip::setAutoPitch (bool b)       { state.setProperty (IDs::autoPitch, b, getUndoManager()); }
bool WaveAudioClip::getAutoPitch() const        { return state.getProperty (IDs::autoPitch, false); }
void WaveAudioClip::setTimeStretchMode (int m)  { state.setProperty (IDs::elastiqueMode, m, getUndoManager()); }
int WaveAudioClip::getTimeStretchMode() const   { return state.getProperty (IDs::elastiqueMode, 0); }
void WaveAudioClip::setUsesProxy (bool b)       { state.setProperty (IDs::proxyAllowed, b, getUndoManager()); }
bool WaveAudioClip::usesProxy() const           { return state.getProperty (IDs::proxyAllowed, true); }

void WaveAudioClip::setFadeIn (double seconds)
{
    state.setProperty (IDs::fadeIn, juce::jlimit (0.0, getPosition().getLength(), seconds), getUndoManager());
}

void WaveAudioClip::setFadeOut (double seconds)
{
    state.setProperty (IDs::fadeOut, juce::jlimit (0.0, getPosition().getLength(), seconds), getUndoManager());
}

double WaveAudioClip::getFadeIn() const
{
    return juce::jlimit (0.0, getPosition().getLength(), (double) state.getProperty (IDs::fadeIn, 0.0));
}

double WaveAudioClip::getFadeOut() const
{
    return juce::jlimit (0.0, getPosition().getLength(), (double) state.getProperty (IDs::fadeOut, 0.0));
}

void WaveAudioClip::setFadeInType (AudioFadeCurve::Type t)  { state.setProperty (IDs::fadeInType, (int) t, getUndoManager()); }
void WaveAudioClip::setFadeOutType (AudioFadeCurve::Type t) { state.setProperty (IDs::fadeOutType, (int) t, getUndoManager()); }

AudioFadeCurve::Type WaveAudioClip::getFadeInType() const
{
    return (AudioFadeCurve::Type) juce::jlimit (1, 4, (int) state.getProperty (IDs::fadeInType, 1));
}

AudioFadeCurve::Type WaveAudioClip::getFadeOutType() const
{
    return (AudioFadeCurve::Type) juce::jlimit (1, 4, (int) state.getProperty (IDs::fadeOutType, 1));
}

void WaveAudioClip::reloadSource()
{
    const auto file = getAudioFile();

    if (! file.isNull())
        edit.engine.getAudioFileManager().checkFileForChanges (file);

    // A structural change: playback rebuilds its readers.
    state.setProperty (IDs::sourceGeneration, (int) state.getProperty (IDs::sourceGeneration, 0) + 1, nullptr);
}

} // namespace audioengine
