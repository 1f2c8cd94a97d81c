#include "audio_engine/engine/TimeStretcher.h"

#include <soundtouch/SoundTouch.h>

namespace audioengine
{

namespace
{
    constexpr int latencyGranularity = 512;
    constexpr int defaultLatency = 8192;
    constexpr int maxChannels = 16;
    constexpr float maxSpeed = 8.0f;
    constexpr float maxSemitones = 48.0f;

    int roundUp (int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }
}

TimeStretcher::Mode TimeStretcher::checkModeIsAvailable (Mode mode)
{
    switch (mode)
    {
        case disabled:          return disabled;
        case soundtouchNormal:  return soundtouchNormal;
        case soundtouchBetter:  return soundtouchBetter;
        default:                return soundtouchBetter;
    }
}

juce::String TimeStretcher::getNameOfMode (Mode mode)
{
    switch (mode)
    {
        case disabled:             return "Disabled";
        case soundtouchNormal:     return "SoundTouch Normal";
        case soundtouchBetter:     return "SoundTouch Better";
        case elastiquePro:         return "Elastique Pro";
        case elastiqueEfficient:   return "Elastique Efficient";
        case elastiqueMobile:      return "Elastique Mobile";
        case elastiqueMonophonic:  return "Elastique Monophonic";
        case rubberbandMelodic:    return "RubberBand Melodic";
        case rubberbandPercussive: return "RubberBand Percussive";
        default:                   return {};
    }
}

TimeStretcher::TimeStretcher() = default;
TimeStretcher::~TimeStretcher() = default;

bool TimeStretcher::initialise (double sampleRate, int samplesPerBlock, int channels, Mode mode,
                                ElastiqueProOptions, bool)
{
    soundTouch.reset();
    const auto used = checkModeIsAvailable (mode);

    if (used == disabled || ! (sampleRate >= 8000.0 && sampleRate <= 768000.0)
          || samplesPerBlock <= 0 || channels < 1 || channels > maxChannels)
        return false;

    auto st = std::make_unique<soundtouch::SoundTouch>();
    st->setSampleRate ((unsigned int) std::lround (sampleRate));
    st->setChannels ((unsigned int) channels);
    st->setSetting (SETTING_USE_QUICKSEEK, used == soundtouchNormal ? 1 : 0);
    st->setSetting (SETTING_USE_AA_FILTER, 1);

    numChannels = channels;
    blockSize = samplesPerBlock;

    // Output starts once SoundTouch holds a block plus one of its output sequences, so that
    // every later call can hand out a whole block (setSpeedAndPitch sets that threshold). The
    // latency covers the start-up delay for every pitch the stretcher accepts.
    int worstDelay = 0;

    for (double semitones : { -48.0, -36.0, -24.0, -12.0, 0.0, 12.0, 24.0, 36.0, 48.0 })
    {
        st->setTempo (1.0);
        st->setPitchSemiTones (semitones);
        worstDelay = juce::jmax (worstDelay, st->getSetting (SETTING_INITIAL_LATENCY)
                                               + st->getSetting (SETTING_NOMINAL_OUTPUT_SEQUENCE) + blockSize);
    }

    maxFramesNeeded = juce::jmax (defaultLatency, roundUp (worstDelay, latencyGranularity));

    const auto maxInput = (size_t) std::ceil (blockSize * maxSpeed) + 1;
    interleavedInput.assign (maxInput * (size_t) channels, 0.0f);
    interleavedOutput.assign ((size_t) blockSize * (size_t) channels, 0.0f);

    soundTouch = std::move (st);
    warmUpBuffers();

    reset();
    setSpeedAndPitch (1.0f, 0.0f);
    return true;
}

void TimeStretcher::warmUpBuffers()
{
    // SoundTouch's FIFOs only ever grow, to the most they have held. Which of
    // them grow, and how far, depends on the direction of the shift (it
    // resamples before stretching downwards, after stretching upwards) and on
    // its size. One burst per shift, longer than anything the running
    // pipeline holds, at small, octave and extreme shifts both ways, makes
    // every later block find its room, so processData never allocates.
    const int burst = maxFramesNeeded + 4 * blockSize;
    std::vector<float> frames ((size_t) burst * (size_t) numChannels, 0.0f);

    for (float semitones : { 1.0f, -1.0f, 12.0f, -12.0f, 24.0f, -24.0f, maxSemitones, -maxSemitones })
    {
        reset();
        setSpeedAndPitch (1.0f, semitones);
        soundTouch->putSamples (frames.data(), (unsigned int) burst);

        while (soundTouch->receiveSamples (frames.data(), (unsigned int) burst) > 0)
        {
        }
    }
}

void TimeStretcher::reset()
{
    if (soundTouch != nullptr)
        soundTouch->clear();

    outputStarted = false;
}

bool TimeStretcher::setSpeedAndPitch (float speedRatio, float semitones)
{
    if (soundTouch == nullptr || ! std::isfinite (speedRatio) || ! std::isfinite (semitones)
          || speedRatio <= 0.0f || speedRatio > maxSpeed || std::abs (semitones) > maxSemitones)
        return false;

    speed = speedRatio;
    soundTouch->setTempo (speedRatio);
    soundTouch->setPitchSemiTones ((double) semitones);
    startThreshold = blockSize + soundTouch->getSetting (SETTING_NOMINAL_OUTPUT_SEQUENCE);
    return true;
}

int TimeStretcher::getFramesNeeded() const noexcept
{
    return soundTouch != nullptr ? juce::jmax (1, (int) std::lround (blockSize * speed)) : 0;
}

int TimeStretcher::processData (const float* const* input, int numInputFrames, float* const* output)
{
    if (soundTouch == nullptr)
        return 0;

    numInputFrames = juce::jlimit (0, (int) (interleavedInput.size() / (size_t) numChannels), numInputFrames);

    if (numInputFrames > 0)
    {
        for (int i = 0; i < numInputFrames; ++i)
            for (int c = 0; c < numChannels; ++c)
                interleavedInput[(size_t) (i * numChannels + c)] = input[c][i];

        soundTouch->putSamples (interleavedInput.data(), (unsigned int) numInputFrames);
    }

    const auto available = (int) soundTouch->numSamples();

    if (! outputStarted && available >= startThreshold)
        outputStarted = true;

    if (! outputStarted || available < blockSize)
        return 0;

    soundTouch->receiveSamples (interleavedOutput.data(), (unsigned int) blockSize);

    for (int i = 0; i < blockSize; ++i)
        for (int c = 0; c < numChannels; ++c)
            output[c][i] = interleavedOutput[(size_t) (i * numChannels + c)];

    return blockSize;
}

} // namespace audioengine
