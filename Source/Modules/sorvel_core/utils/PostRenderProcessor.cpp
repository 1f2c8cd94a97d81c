#include "PostRenderProcessor.h"
#include "AtomicAudioFileWriter.h"

#include <sorvel_core/dsp/ChannelConversion.h>
#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>

#include <cmath>
#include <deque>
#include <limits>

namespace sorvel
{

namespace
{
    const juce::String postRenderCancelled ("Cancelled");

    /** The per-thread generator of seed 0, seeded once from the system's. */
    juce::Random& postRenderThreadRandom()
    {
        thread_local juce::Random random (juce::Random::getSystemRandom().nextInt64());
        return random;
    }

    float postRenderProgress (juce::int64 done, juce::int64 total)
    {
        return (float) ((double) done / (double) (total < 2 ? 1 : total));
    }
} // namespace

void PostRenderProcessor::Options::reportProgress (float progress, const juce::String& stage) const
{
    if (progressCallback)
        progressCallback (juce::jlimit (0.0f, 1.0f, progress), stage);
}

float PostRenderProcessor::gainFromLevelDifference (float targetDb, float measuredDb)
{
    float difference = targetDb - measuredDb;
    difference = std::isfinite (difference) ? juce::jlimit (-60.0f, 60.0f, difference) : 0.0f;
    return juce::jlimit (0.001f, 1000.0f, std::pow (10.0f, difference / 20.0f));
}

float PostRenderProcessor::calculateNormalizationGain (const juce::AudioBuffer<float>& buffer, const Options& options)
{
    switch (options.normalizationType)
    {
        case 1:
        {
            if (buffer.hasBeenCleared())
                return 1.0f;
            const float peak = buffer.getMagnitude (0, buffer.getNumSamples());
            if (peak <= 0.0f)
                return 1.0f;
            const float targetGain = options.normalizationTarget > -100.0f ? std::pow (10.0f, options.normalizationTarget * 0.05f) : 0.0f;
            return juce::jlimit (0.001f, 1000.0f, targetGain / peak);
        }
        case 2:
        {
            const juce::int64 count = (juce::int64) buffer.getNumChannels() * buffer.getNumSamples();
            float level = -100.0f;
            if (count > 0)
            {
                double sum = 0.0;
                if (! buffer.hasBeenCleared())
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        for (int i = 0; i < buffer.getNumSamples(); ++i)
                            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
                const double rms = std::sqrt (sum / (double) count);
                level = rms > 0.0 ? (float) (20.0 * std::log10 (rms)) : -100.0f;
            }
            return gainFromLevelDifference (options.normalizationTarget, level);
        }
        case 3:
            return analyzeLoudness (buffer, options);
        default:
            return 1.0f;
    }
}

float PostRenderProcessor::analyzeLoudness (const juce::AudioBuffer<float>& buffer, const Options& options)
{
    const int channels = buffer.getNumChannels();
    const int total = buffer.getNumSamples();

    // Through the BS.1770 layout: the LFE is not measured and the surrounds
    // get their weight, whatever the channel count.
    dsp::StreamingLoudnessAdapter loudness;
    loudness.prepare (options.sampleRate, channels);
    options.reportProgress (0.0f, "Analysing loudness");

    juce::AudioBuffer<float> work (channels, juce::jmin (analysisBlock, juce::jmax (total, 1)));
    for (int start = 0; start < total; start += analysisBlock)
    {
        if (options.isCancelled())
            return std::numeric_limits<float>::quiet_NaN();

        const int n = juce::jmin (analysisBlock, total - start);
        work.setSize (channels, n, false, false, true);
        if (buffer.hasBeenCleared())
            work.clear();
        else
            for (int c = 0; c < channels; ++c)
                work.copyFrom (c, 0, buffer, c, start, n);
        loudness.process (work);
        options.reportProgress (postRenderProgress (start + n, total), "Analysing loudness");
    }

    options.reportProgress (1.0f, "Analysing loudness");
    return gainFromLevelDifference (options.normalizationTarget, loudness.getIntegratedLoudness());
}

bool PostRenderProcessor::applyLimiter (juce::AudioBuffer<float>& buffer, double sampleRate, const Options* options)
{
    const int channels = buffer.getNumChannels();
    const int total = buffer.getNumSamples();
    const int lookahead = (int) (sampleRate * 0.005);
    if (channels == 0 || total == 0 || lookahead < 1)
        return true;

    if (options != nullptr)
        options->reportProgress (0.0f, "Applying limiter");

    const float attack = std::exp (-1.0f / ((float) sampleRate * 0.0001f));
    const float release = std::exp (-1.0f / ((float) sampleRate * 0.05f));
    float g = 1.0f;

    std::vector<float> detector ((size_t) (limiterChunk + lookahead));
    std::vector<float> gains ((size_t) limiterChunk);
    std::deque<int> window; // indices into detector, values decreasing

    for (int chunkStart = 0; chunkStart < total; chunkStart += limiterChunk)
    {
        if (options != nullptr && options->isCancelled())
            return false;

        const int chunkLength = juce::jmin (limiterChunk, total - chunkStart);
        const int detectorLength = juce::jmin (chunkLength + lookahead, total - chunkStart);
        for (int i = 0; i < detectorLength; ++i)
        {
            float m = 0.0f;
            for (int c = 0; c < channels; ++c)
                m = juce::jmax (m, std::abs (buffer.getSample (c, chunkStart + i)));
            detector[(size_t) i] = m;
        }

        window.clear();
        int next = 0;
        for (int i = 0; i < chunkLength; ++i)
        {
            const int windowEnd = juce::jmin (i + lookahead, detectorLength);
            for (; next < windowEnd; ++next)
            {
                while (! window.empty() && detector[(size_t) window.back()] <= detector[(size_t) next])
                    window.pop_back();
                window.push_back (next);
            }
            while (window.front() < i)
                window.pop_front();

            const float peak = detector[(size_t) window.front()];
            const float target = peak > limiterCeiling ? limiterCeiling / peak : 1.0f;
            g = g > target ? g + (target - g) * (1.0f - attack) : g + (target - g) * (1.0f - release);
            gains[(size_t) i] = g;
        }

        for (int c = 0; c < channels; ++c)
        {
            auto* data = buffer.getWritePointer (c, chunkStart);
            for (int i = 0; i < chunkLength; ++i)
                data[i] = juce::jlimit (-limiterCeiling, limiterCeiling, data[i] * gains[(size_t) i]);
        }

        if (options != nullptr)
            options->reportProgress (postRenderProgress (chunkStart + chunkLength, total), "Applying limiter");
    }

    if (options != nullptr)
        options->reportProgress (1.0f, "Applying limiter");
    return true;
}

void PostRenderProcessor::applyTpdfDither (juce::AudioBuffer<float>& buffer, int bitDepth, juce::Random& random)
{
    if (bitDepth >= 32 || bitDepth < 1)
        return;
    const float step = 1.0f / (float) (juce::int64 (1) << (bitDepth - 1));
    const int channels = buffer.getNumChannels();
    // Sample-major order, so dithering in blocks with one generator equals
    // dithering the whole buffer at once.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
        {
            const float u1 = random.nextFloat();
            const float u2 = random.nextFloat();
            buffer.setSample (c, i, buffer.getSample (c, i) + (u1 + u2 - 1.0f) * step);
        }
}

void PostRenderProcessor::applyTpdfDither (juce::AudioBuffer<float>& buffer, int bitDepth, juce::uint32 seed)
{
    if (seed == 0)
    {
        applyTpdfDither (buffer, bitDepth, postRenderThreadRandom());
        return;
    }
    juce::Random random ((juce::int64) seed);
    applyTpdfDither (buffer, bitDepth, random);
}

bool PostRenderProcessor::processAndWriteToFile (juce::AudioBuffer<float>& buffer, const juce::File& destination,
                                                 juce::AudioFormat* format, const juce::StringPairArray& metadata,
                                                 const Options& options, juce::String& error)
{
    auto cancelled = [&error] { error = postRenderCancelled; return false; };

    const int outputChannels = options.outputChannels >= 1 ? options.outputChannels : buffer.getNumChannels();
    if (options.isCancelled())
        return cancelled();

    juce::AudioBuffer<float> converted;
    juce::AudioBuffer<float>* work = &buffer;
    if (outputChannels != buffer.getNumChannels())
    {
        if (options.isCancelled())
            return cancelled();
        options.reportProgress (0.0f, "Converting channels");
        converted.setSize (outputChannels, buffer.getNumSamples());
        dsp::convertChannels (buffer, converted, (int) dsp::MonoDownmixMode::EqualPower);
        options.reportProgress (1.0f, "Converting channels");
        work = &converted;
    }

    const float gain = calculateNormalizationGain (*work, options);
    if (std::isnan (gain))
        return cancelled();

    if (std::abs (gain - 1.0f) >= 0.0001f)
    {
        if (! work->hasBeenCleared())
            work->applyGain (gain);
        if (! applyLimiter (*work, options.sampleRate, &options))
            return cancelled();
    }

    if (options.ditherEnabled)
    {
        if (options.isCancelled())
            return cancelled();
        options.reportProgress (0.0f, "Dithering");
        if (options.bitDepth < 32)
            applyTpdfDither (*work, options.bitDepth, options.ditherSeed);
        options.reportProgress (1.0f, "Dithering");
    }

    if (options.isCancelled())
        return cancelled();
    options.reportProgress (0.0f, "Writing file");

    AtomicAudioFileWriter::Options writerOptions;
    writerOptions.destination = destination;
    writerOptions.format = format;
    writerOptions.sampleRate = options.sampleRate;
    writerOptions.numChannels = outputChannels;
    writerOptions.bitsPerSample = options.bitDepth;
    writerOptions.metadata = metadata;
    writerOptions.qualityOptionIndex = options.qualityOptionIndex;

    AtomicAudioFileWriter writer (writerOptions);
    if (! writer.isOpen())
    {
        error = writer.getError().isNotEmpty() ? writer.getError() : juce::String ("Failed to create audio file writer");
        return false;
    }

    if (! writer.getWriter()->writeFromAudioSampleBuffer (*work, 0, work->getNumSamples()))
    {
        error = "Failed to write audio data to file";
        return false;
    }

    if (options.isCancelled())
        return cancelled(); // the writer goes uncommitted, so nothing is published

    const auto committed = writer.commit();
    if (committed.failed())
    {
        error = committed.getErrorMessage();
        return false;
    }
    options.reportProgress (1.0f, "Writing file");
    return true;
}

} // namespace sorvel
