#include "audio_engine/engine/ClipPlayer.h"
#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

ClipPlayer::ClipPlayer (WaveAudioClip& clip, double rate, int blockSize, bool blockingReads)
    : outputRate (rate), maxBlockSize (juce::jmax (1, blockSize))
{
    const auto file = clip.getAudioFile();

    if (file.isNull())
        return;

    reader = clip.edit.engine.getAudioFileManager().cache.createReader (file);

    if (reader == nullptr)
        return;

    reader->setReadTimeout (blockingReads ? -1 : 0);

    const auto position = clip.getPosition();
    clipStart = position.getStart() * outputRate;
    clipEnd = position.getEnd() * outputRate;
    sourceOffset = position.offset * reader->getSampleRate();
    ratio = clip.getSpeedRatio() * reader->getSampleRate() / outputRate;

    const auto numChannels = reader->getNumChannels();
    const bool lagrange = clip.getResamplingQuality() == ResamplingQuality::lagrange;
    interpolatorLatency = lagrange ? juce::LagrangeInterpolator::getBaseLatency()
                                   : juce::WindowedSincInterpolator::getBaseLatency();

    for (int c = 0; c < numChannels; ++c)
    {
        if (lagrange)
            interpolators.emplace_back (std::in_place_type<juce::LagrangeInterpolator>);
        else
            interpolators.emplace_back (std::in_place_type<juce::WindowedSincInterpolator>);
    }

    sourceBuffer.setSize (numChannels, (int) std::ceil (maxBlockSize * ratio) + 16);
    outputBuffer.setSize (numChannels, maxBlockSize);
}

int ClipPlayer::resample (int numOutput) noexcept
{
    const auto numSource = juce::jmin (sourceBuffer.getNumSamples(), (int) std::ceil (numOutput * ratio) + 8);
    reader->readSamples (readPosition, sourceBuffer.getArrayOfWritePointers(), sourceBuffer.getNumChannels(), numSource);

    int used = 0;

    for (int c = 0; c < (int) interpolators.size(); ++c)
    {
        std::visit ([&] (auto& interpolator)
                    {
                        used = interpolator.process (ratio, sourceBuffer.getReadPointer (c),
                                                     outputBuffer.getWritePointer (c), numOutput);
                    },
                    interpolators[(size_t) c]);
    }

    readPosition += used;
    return numOutput;
}

void ClipPlayer::render (int64_t timelineSample, int numSamples, float* const* dest, int numDestChannels) noexcept
{
    if (reader == nullptr || numSamples <= 0)
        return;

    const auto blockStart = (double) timelineSample;
    const auto first = (int) juce::jlimit (0.0, (double) numSamples, std::ceil (clipStart - blockStart));
    const auto end = (int) juce::jlimit (0.0, (double) numSamples, std::ceil (clipEnd - blockStart));

    if (first >= end)
    {
        expectedTimelineSample = -1;
        return;
    }

    const auto startSample = timelineSample + first;

    if (needsSeek || startSample != expectedTimelineSample)
    {
        const auto sourcePosition = sourceOffset + ((double) startSample - clipStart) * ratio;
        readPosition = (int64_t) std::floor (sourcePosition);

        for (auto& interpolator : interpolators)
            std::visit ([] (auto& i) { i.reset(); }, interpolator);

        // The interpolators lag their input: run them over their latency first.
        if (ratio != 1.0)
            for (auto toDiscard = (int) std::lround (interpolatorLatency / ratio); toDiscard > 0;)
                toDiscard -= resample (juce::jmin (toDiscard, maxBlockSize));

        needsSeek = false;
    }

    const auto numClipChannels = reader->getNumChannels();

    for (int done = first; done < end;)
    {
        const auto num = juce::jmin (end - done, maxBlockSize);

        if (ratio == 1.0)
        {
            reader->readSamples (readPosition, outputBuffer.getArrayOfWritePointers(), numClipChannels, num);
            readPosition += num;
        }
        else
        {
            resample (num);
        }

        for (int c = 0; c < numDestChannels; ++c)
        {
            const auto sourceChannel = numClipChannels == 1 && c < 2 ? 0 : c;

            if (sourceChannel < numClipChannels && dest[c] != nullptr)
                juce::FloatVectorOperations::add (dest[c] + done, outputBuffer.getReadPointer (sourceChannel), num);
        }

        done += num;
    }

    expectedTimelineSample = timelineSample + end;
}

} // namespace audioengine
