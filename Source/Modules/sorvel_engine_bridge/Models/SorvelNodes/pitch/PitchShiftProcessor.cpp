#include "PitchShiftProcessor.h"

#include <array>
#include <cmath>

namespace SorvelNodes
{
namespace
{
using Stretch = audioengine::TimeStretcher;

// Best quality first; the walk ends on SoundTouch Better, which every build has.
constexpr Stretch::Mode pitchPreferredModes[] = { Stretch::elastiquePro, Stretch::elastiqueMonophonic, Stretch::elastiqueEfficient,
                                                  Stretch::elastiqueMobile, Stretch::rubberbandMelodic, Stretch::rubberbandPercussive,
                                                  Stretch::soundtouchBetter, Stretch::soundtouchNormal, Stretch::soundtouchBetter };

Stretch::Mode pitchChooseMode() noexcept
{
    for (auto candidate : pitchPreferredModes)
    {
        const auto used = Stretch::checkModeIsAvailable (candidate);

        if (used != Stretch::disabled && (used == candidate || candidate == Stretch::soundtouchBetter))
            return used;
    }

    return Stretch::disabled;
}
} // namespace

PitchShiftProcessor::PitchShiftProcessor() = default;
PitchShiftProcessor::~PitchShiftProcessor() = default;

bool PitchShiftProcessor::initialise (double sampleRate, int size, int channels)
{
    ready = false;
    mode = pitchChooseMode();

    if (mode == Stretch::disabled || sampleRate <= 0.0 || size < 1)
        return false;

    numChannels = channels <= 1 ? 2 : juce::jmin (channels, maxChannels);
    blockSize = size;

    Stretch::ElastiqueProOptions options;
    options.midSideStereo = false;
    options.syncTimeStretchAndPitch = true;
    options.preserveFormants = true;
    options.envelopeOrder = 64;

    stretcher = std::make_unique<Stretch>();

    if (! stretcher->initialise (sampleRate, blockSize, numChannels, mode, options, true) || ! stretcher->isInitialised())
    {
        stretcher.reset();
        return false;
    }

    stretcher->reset();
    stretcher->setSpeedAndPitch (1.0f, 0.0f);
    lastSemitones = 0.0f;
    shiftApplied = true;
    latency = stretcher->getMaxFramesNeeded();

    work.setSize (numChannels, blockSize);
    stretchIn.setSize (numChannels, blockSize);
    stretchOut.setSize (numChannels, blockSize);

    const int capacity = juce::jmax (4 * blockSize, 2048) + latency;
    inputFifo.setSize (numChannels, capacity);
    outputFifo.setSize (numChannels, capacity);
    outputFifo.writeSilence (latency);
    ready = true;

    // Run the whole block path once over silence, so that every buffer the
    // stretcher grows on its first outputs is grown here, not on the audio
    // thread; then start from a clean pipeline.
    juce::AudioBuffer<float> silence (numChannels, blockSize);
    silence.clear();

    for (int i = 0; i < (2 * latency) / blockSize + 8; ++i)
        processChunk (silence.getArrayOfWritePointers(), numChannels, blockSize, 0.0f);

    restartAfterBadInput();
    shiftApplied = true;   // the stretcher still holds 0 semitones
    lastSemitones = 0.0f;
    return true;
}

void PitchShiftProcessor::restartAfterBadInput() noexcept
{
    stretcher->reset();
    inputFifo.reset();
    outputFifo.reset();
    outputFifo.writeSilence (latency);
    shiftApplied = false;
}

void PitchShiftProcessor::runStretcher (int wanted) noexcept
{
    int needed = stretcher->getFramesNeeded();

    for (int i = 0; i < maxIterationsPerChunk; ++i)
    {
        if (needed < 1 || needed > stretchIn.getNumSamples() || inputFifo.getNumReady() < needed || outputFifo.getFreeSpace() < blockSize)
            break;

        inputFifo.read (stretchIn.getArrayOfWritePointers(), numChannels, needed);
        const int written = stretcher->processData (stretchIn.getArrayOfReadPointers(), needed, stretchOut.getArrayOfWritePointers());

        if (written > 0)
            outputFifo.write (stretchOut.getArrayOfReadPointers(), numChannels, written);

        if (outputFifo.getNumReady() >= wanted)
            break;

        needed = stretcher->getFramesNeeded();
    }
}

int PitchShiftProcessor::processChunk (float* const* channels, int n, int count, float semitones) noexcept
{
    const int k = juce::jmin (n, numChannels);

    for (int c = 0; c < k; ++c)
        std::copy_n (channels[c], count, work.getWritePointer (c));

    bool bad = false;

    for (int c = 0; c < k; ++c)
        for (int i = 0; i < count; ++i)
            if (float& x = work.getWritePointer (c)[i]; ! std::isfinite (x))
            {
                x = 0.0f;
                bad = true;
            }

    // Non-finite input may have reached the stretcher's state: start it afresh.
    if (bad)
        restartAfterBadInput();

    for (int c = k; c < numChannels; ++c)
    {
        if (n == 1)
            work.copyFrom (c, 0, work, 0, 0, count);
        else
            work.clear (c, 0, count);
    }

    if (inputFifo.getFreeSpace() < count)
        inputFifo.discard (count - inputFifo.getFreeSpace());

    if (! inputFifo.write (work.getArrayOfReadPointers(), numChannels, count))
        return 1;

    if (! shiftApplied || semitones != lastSemitones)
    {
        if (! stretcher->setSpeedAndPitch (1.0f, semitones))
            return 1;

        lastSemitones = semitones;
        shiftApplied = true;
    }

    runStretcher (count);

    // An underrun gives a silent chunk, never a partial one.
    if (outputFifo.getNumReady() < count || ! outputFifo.read (work.getArrayOfWritePointers(), numChannels, count))
    {
        for (int c = 0; c < k; ++c)
            std::fill_n (channels[c], count, 0.0f);
        return 0;
    }

    for (int c = 0; c < k; ++c)
        std::copy_n (work.getReadPointer (c), count, channels[c]);

    return 0;
}

int PitchShiftProcessor::process (float* const* channels, int n, int numSamples, float semitones) noexcept
{
    if (! ready || stretcher == nullptr || channels == nullptr || n <= 0 || numSamples <= 0 || ! std::isfinite (semitones))
        return 1;

    const float s = juce::jlimit (-24.0f, 24.0f, semitones);
    std::array<float*, maxChannels> chunk {};
    const int k = juce::jmin (n, maxChannels);

    // The stretcher and the work buffers are sized for one prepared block:
    // longer blocks are shifted a prepared block at a time.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int count = juce::jmin (blockSize, numSamples - start);

        for (int c = 0; c < k; ++c)
            chunk[(size_t) c] = channels[c] + start;

        if (processChunk (chunk.data(), k, count, s) != 0)
            return start == 0 ? 1 : 0;
    }

    return 0;
}

} // namespace SorvelNodes
