#include "AudioConcatenation.h"
#include <sorvel_core/dsp/ChannelConversion.h>
#include <sorvel_core/library/CueMarkers.h>
#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <cmath>

namespace librarian
{

namespace
{
    constexpr int kConcatInterpolatorDelay = 100;

    int concatBits (unsigned int bits) { return bits == 0 ? 32 : (int) bits; }

    /** Triangular noise of at most one step of the target depth, frame by
        frame with the channels inside, so the seed decides every byte. */
    void concatDither (juce::AudioBuffer<float>& block, int frames, int bits, juce::Random& random)
    {
        const double step = 1.0 / std::pow (2.0, bits - 1);
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < block.getNumChannels(); ++c)
            {
                const double a = random.nextDouble(), b = random.nextDouble();
                block.setSample (c, n, (float) (block.getSample (c, n) + (a - b) * step));
            }
    }
} // namespace

juce::int64 expectedOutputFrames (juce::int64 sourceFrames, double sourceRate, double targetRate)
{
    if (sourceFrames < 1 || sourceRate <= 0.0 || targetRate <= 0.0)
        return 0;
    if (juce::approximatelyEqual (sourceRate, targetRate))
        return sourceFrames;
    return (juce::int64) std::ceil ((double) sourceFrames / (sourceRate / targetRate));
}

ConcatResult concatenateSources (const std::vector<juce::File>& sources, const juce::File& destination, const ConcatOptions& options)
{
    ConcatResult result;
    auto fail = [&result] (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
        return result;
    };
    auto cancelled = [&options] { return options.cancelFlag != nullptr && options.cancelFlag->load(); };

    if (sources.empty())
        return fail ("combine: no sources");
    if (cancelled())
        return fail ("combine: cancelled");

    std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
    for (const auto& source : sources)
    {
        auto reader = sorvel::createReaderForFile (source);
        if (reader == nullptr)
            return fail ("combine: cannot read source '" + source.getFullPathName() + "'");
        readers.push_back (std::move (reader));
    }

    if (readers.front()->sampleRate <= 0.0)
        return fail ("combine: first source has an invalid sample rate");
    const double rate = options.sampleRate.value_or (readers.front()->sampleRate);
    int channels = 1;
    for (auto& r : readers)
        channels = std::max (channels, (int) r->numChannels);
    channels = std::max (1, options.channels.value_or (channels));
    int bits = concatBits (readers.front()->bitsPerSample);
    for (auto& r : readers)
        if (concatBits (r->bitsPerSample) != bits)
            bits = 32;
    bits = options.bitDepth.value_or (bits);
    const int block = juce::jlimit (256, 1048576, options.blockSize);

    std::vector<juce::int64> lengths;
    for (auto& r : readers)
        lengths.push_back (expectedOutputFrames (r->lengthInSamples, r->sampleRate, rate));

    auto metadata = options.metadata;
    if (options.boundaryCues)
        sorvel::library::buildBoundaryCueMetadata (metadata, sources, lengths);
    else
        sorvel::library::clearCueMetadata (metadata);

    if (sorvel::resolveWriterFormatWithLosslessFallback ("wav") == nullptr)
        return fail ("combine: no WAV writer available");
    if (sorvel::normaliseAudioExtension (destination.getFileExtension()) != "wav")
        return fail ("combine: cannot open output -- the destination is not a .wav file");

    sorvel::AtomicAudioFileWriter::Format format;
    format.sampleRate = rate;
    format.numChannels = channels;
    format.bitsPerSample = bits;
    format.metadata = metadata;

    juce::String stepError;
    const auto written = sorvel::AtomicAudioFileWriter::write (destination, format, [&] (juce::AudioFormatWriter& writer)
    {
        auto stop = [&stepError] (const juce::String& why) { stepError = why; return false; };
        juce::Random random (options.ditherSeed);
        juce::AudioBuffer<float> output (channels, block);

        for (size_t i = 0; i < readers.size(); ++i)
        {
            auto& reader = *readers[i];
            const double sourceRate = reader.sampleRate;
            const int sourceChannels = std::max (1, (int) reader.numChannels);
            const juce::int64 sourceLength = reader.lengthInSamples;
            const bool dither = bits < 32 && bits < concatBits (reader.bitsPerSample);
            const auto readError = "combine: read error in source " + juce::String ((int) i);

            auto emit = [&] (const juce::AudioBuffer<float>& frames, int count)
            {
                juce::AudioBuffer<float> view (const_cast<float* const*> (frames.getArrayOfReadPointers()), frames.getNumChannels(), count);
                output.setSize (channels, count, false, false, true);
                sorvel::dsp::convertChannels (view, output, (int) sorvel::dsp::MonoDownmixMode::EqualPower);
                if (dither)
                    concatDither (output, count, bits, random);
                return writer.writeFromAudioSampleBuffer (output, 0, count);
            };

            if (sourceLength < 1 || lengths[i] == 0)
            {
                result.framesPerSource.push_back (0);
                continue;
            }

            if (juce::approximatelyEqual (sourceRate, rate))
            {
                juce::AudioBuffer<float> input (sourceChannels, block);
                for (juce::int64 done = 0; done < sourceLength;)
                {
                    if (cancelled())
                        return stop ("combine: cancelled");
                    const int n = (int) std::min<juce::int64> (block, sourceLength - done);
                    if (! reader.read (&input, 0, n, done, true, true))
                        return stop (readError);
                    if (! emit (input, n))
                        return stop ("combine: write error");
                    done += n;
                }
                result.framesPerSource.push_back (sourceLength);
                result.totalFrames += sourceLength;
                continue;
            }

            const double ratio = sourceRate / rate;
            const juce::int64 target = lengths[i];
            juce::int64 latency = (juce::int64) ((double) kConcatInterpolatorDelay / ratio);
            const int capacity = (int) std::ceil (ratio * block) + 1032;
            const juce::int64 zeroAllowance = (juce::int64) std::ceil (ratio * (double) (latency + block)) + capacity + 512;

            std::vector<juce::WindowedSincInterpolator> interpolators ((size_t) sourceChannels);
            juce::AudioBuffer<float> input (sourceChannels, capacity);
            juce::AudioBuffer<float> resampled (sourceChannels, block);
            input.clear();
            int held = 0;
            juce::int64 nextRead = 0, zerosAppended = 0, produced = 0;

            while (produced < target)
            {
                if (cancelled())
                    return stop ("combine: cancelled");
                if (nextRead < sourceLength && held < capacity)
                {
                    const int n = (int) std::min<juce::int64> (capacity - held, sourceLength - nextRead);
                    juce::AudioBuffer<float> tmp (sourceChannels, n);
                    if (! reader.read (&tmp, 0, n, nextRead, true, true))
                        return stop (readError);
                    for (int c = 0; c < sourceChannels; ++c)
                        input.copyFrom (c, held, tmp, c, 0, n);
                    held += n;
                    nextRead += n;
                }
                if (nextRead >= sourceLength && held < capacity && zerosAppended < zeroAllowance)
                {
                    const int n = (int) std::min<juce::int64> (capacity - held, zeroAllowance - zerosAppended);
                    for (int c = 0; c < sourceChannels; ++c)
                        input.clear (c, held, n);
                    held += n;
                    zerosAppended += n;
                }
                if (held == 0)
                    return stop ("combine: resampler underran the target length");

                const int wanted = (int) std::min<juce::int64> (target - produced + latency + 8, block);
                int consumed = 0;
                for (int c = 0; c < sourceChannels; ++c)
                    consumed = interpolators[(size_t) c].process (ratio, input.getReadPointer (c), resampled.getWritePointer (c), wanted, held, 0);
                consumed = std::min (consumed, held);
                if (consumed > 0)
                {
                    for (int c = 0; c < sourceChannels; ++c)
                        std::memmove (input.getWritePointer (c), input.getReadPointer (c) + consumed, sizeof (float) * (size_t) (held - consumed));
                    held -= consumed;
                }

                int from = 0;
                if (latency > 0)
                {
                    from = (int) std::min<juce::int64> (wanted, latency);
                    latency -= from;
                }
                const int keep = (int) std::min<juce::int64> (wanted - from, target - produced);
                if (keep > 0)
                {
                    juce::AudioBuffer<float> kept (sourceChannels, keep);
                    for (int c = 0; c < sourceChannels; ++c)
                        kept.copyFrom (c, 0, resampled, c, from, keep);
                    if (! emit (kept, keep))
                        return stop ("combine: write error");
                    produced += keep;
                }
                if (consumed == 0 && nextRead >= sourceLength && zerosAppended >= zeroAllowance)
                    return stop ("combine: resampler made no progress");
            }
            result.framesPerSource.push_back (target);
            result.totalFrames += target;
        }

        if (cancelled())
            return stop ("combine: cancelled");
        return true;
    });

    if (stepError.isNotEmpty())
        return fail (stepError);
    if (written.failed())
        return fail ("combine: commit failed -- " + written.getErrorMessage());

    result.ok = true;
    result.file = destination;
    result.sampleRate = rate;
    result.channels = channels;
    result.bitDepth = bits;
    return result;
}

} // namespace librarian
