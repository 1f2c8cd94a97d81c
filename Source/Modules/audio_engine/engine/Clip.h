#pragma once

#include "audio_engine/engine/AudioFile.h"
#include "audio_engine/engine/ResamplingQuality.h"

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{

class Edit;
class AudioTrack;

/** Fade shapes stored on clips. */
struct AudioFadeCurve
{
    enum Type
    {
        linear = 1,
        convex = 2,
        concave = 3,
        sCurve = 4
    };
};

/** Where a clip sits: its time on the timeline and the offset into its source (seconds). */
struct ClipPosition
{
    TimeRange time;
    double offset = 0.0;

    double getStart() const noexcept  { return time.getStart(); }
    double getEnd() const noexcept    { return time.getEnd(); }
    double getLength() const noexcept { return time.getLength(); }
};

/**
    Base of the clips on a track. All properties live in the clip's "CLIP"
    state tree ("start", "length", "offset" in seconds, …), so listeners of
    the tree see every change. Message thread.
*/
class Clip : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Clip>;

    Clip (Edit&, juce::ValueTree state);
    ~Clip() override;

    Edit& edit;
    juce::ValueTree state;

    juce::String getName() const;
    ClipPosition getPosition() const;

    /**
        Moves the start. keepLength moves the whole clip; otherwise the end
        stays where it is, and with preserveSync the source offset follows
        so the audio stays where it was on the timeline.
    */
    void setStart (double newStart, bool preserveSync, bool keepLength);

    /** Sets the length (not below 0). */
    void setLength (double newLength, bool preserveSync);

    void setOffset (double newOffset);

    /** The track that holds it, or null once removed. */
    AudioTrack* getTrack() const noexcept { return track; }

    /** Leaves its track. */
    void removeFromParent();

    juce::UndoManager* getUndoManager() const;

private:
    friend class AudioTrack;
    AudioTrack* track = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Clip)
};

/**
    A clip that plays an audio file, varispeed by plain resampling: its
    length on the timeline is the source length divided by the speed ratio
    (the caller sets the length). Time-stretch settings are stored only.

    Fades are stored (clamped to the clip's length) and reported; the engine's
    clip playback does not apply them.
*/
class WaveAudioClip : public Clip
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveAudioClip>;

    WaveAudioClip (Edit&, juce::ValueTree state);

    /** The source file (may be missing on disk). */
    AudioFile getAudioFile() const;
    juce::File getSourceFile() const;
    void setSourceFile (const juce::File&);

    void setSpeedRatio (double);
    double getSpeedRatio() const;

    void setResamplingQuality (ResamplingQuality);
    ResamplingQuality getResamplingQuality() const;

    void setAutoTempo (bool);
    bool getAutoTempo() const;
    void setAutoPitch (bool);
    bool getAutoPitch() const;
    void setTimeStretchMode (int mode);
    int getTimeStretchMode() const;
    void setUsesProxy (bool);
    bool usesProxy() const;

    void setFadeIn (double seconds);
    void setFadeOut (double seconds);
    double getFadeIn() const;
    double getFadeOut() const;
    void setFadeInType (AudioFadeCurve::Type);
    void setFadeOutType (AudioFadeCurve::Type);
    AudioFadeCurve::Type getFadeInType() const;
    AudioFadeCurve::Type getFadeOutType() const;

    /** Re-reads the source's facts (after the file reappeared or changed on disk). */
    void reloadSource();
};

} // namespace audioengine
