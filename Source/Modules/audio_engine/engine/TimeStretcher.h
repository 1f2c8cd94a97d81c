#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace soundtouch { class SoundTouch; }

namespace audioengine
{

/**
    Real-time pitch shifting and time stretching over SoundTouch.

    Call contract: each processData call takes getFramesNeeded() input frames
    and writes either nothing (while the stretcher fills its pipeline) or
    exactly one block of output, returning the number of frames written. Once
    output has started every call writes one block, so a caller that primes
    its own output with getMaxFramesNeeded() frames of silence gets output
    exactly that many frames behind its input.

    initialise allocates and warms SoundTouch's buffers; processData allocates
    nothing. One thread at a time.
*/
class TimeStretcher
{
public:
    enum Mode
    {
        disabled = 0,
        soundtouchNormal = 3,
        soundtouchBetter = 4,
        elastiquePro = 6,
        elastiqueEfficient = 7,
        elastiqueMobile = 8,
        elastiqueMonophonic = 9,
        rubberbandMelodic = 10,
        rubberbandPercussive = 11
    };

    /** Options of other stretchers; accepted and ignored. */
    struct ElastiqueProOptions
    {
        bool midSideStereo = false;
        bool syncTimeStretchAndPitch = false;
        bool preserveFormants = false;
        int envelopeOrder = 64;
    };

    /** The mode that would be used for a request: the SoundTouch modes as asked, disabled as disabled, the rest SoundTouch Better. */
    static Mode checkModeIsAvailable (Mode);
    static juce::String getNameOfMode (Mode);

    TimeStretcher();
    ~TimeStretcher();

    /** Sets up for 1 to 16 channels; fails for the disabled mode or bad values. */
    bool initialise (double sampleRate, int samplesPerBlock, int numChannels, Mode, ElastiqueProOptions, bool realtime);
    bool isInitialised() const noexcept { return soundTouch != nullptr; }

    /** Empties the pipeline; output starts again after the pipeline has filled. */
    void reset();

    /** speedRatio: input frames per output frame (1 = unchanged); semitones -48..48. False for unusable values. */
    bool setSpeedAndPitch (float speedRatio, float semitones);

    /** Input frames to supply to the next processData call. */
    int getFramesNeeded() const noexcept;

    /** The fixed latency a caller should assume (a multiple of 512; 8192 at common rates and block sizes). */
    int getMaxFramesNeeded() const noexcept { return maxFramesNeeded; }

    /** Pushes numInputFrames frames and writes 0 or one block into output. Returns the frames written. */
    int processData (const float* const* input, int numInputFrames, float* const* output);

private:
    /** Grows SoundTouch's internal buffers to their running sizes for every shift. Part of initialise. */
    void warmUpBuffers();

    std::unique_ptr<soundtouch::SoundTouch> soundTouch;
    int numChannels = 0, blockSize = 0, maxFramesNeeded = 0, startThreshold = 0;
    float speed = 1.0f;
    bool outputStarted = false;
    std::vector<float> interleavedInput, interleavedOutput;

    JUCE_DECLARE_NON_COPYABLE (TimeStretcher)
};

} // namespace audioengine
