#include "RenderPipelineBuilder.h"

#include <sorvel_core/Models/Playback/SafeNodePlayer.h>
#include <sorvel_core/dsp/ChannelConversion.h>
#include <sorvel_core/dsp/ProfessionalResampler.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>

#include <cmath>

namespace sorvel
{

namespace
{
    constexpr double blockLoopUnityTolerance = 0.0001;
    constexpr double blockLoopConversionThreshold = 0.001;

    juce::int64 blockLoopSourceExtent (const BlockRenderContext& c)
    {
        juce::int64 extent = c.sourceLength;
        if (c.tailEnabled && c.tailSeconds > 0.0)
            extent += (juce::int64) (c.sourceSampleRate * c.tailSeconds);
        return extent;
    }

    /** Reads up to count samples of the source at position into dest at
        destOffset; silence past the file's end. False on a read failure. */
    bool blockLoopRead (juce::AudioFormatReader* reader, juce::int64 fileLength, juce::AudioBuffer<float>& dest,
                        int destOffset, juce::int64 position, int count)
    {
        dest.clear (destOffset, count);
        if (reader == nullptr || position >= fileLength || count <= 0)
            return true;
        const int n = (int) juce::jmin ((juce::int64) count, fileLength - position);
        return reader->read (&dest, destOffset, n, position, true, true);
    }
}

juce::int64 RenderPipelineBuilder::computeTotalOutputSamples (const BlockRenderContext& c)
{
    juce::int64 total = c.sourceLength;
    if (c.tailEnabled && c.tailSeconds > 0.0)
        total += (juce::int64) (c.tailSeconds * c.sourceSampleRate);
    if (! (c.outputSampleRate > 0.0))
        return total;
    const double z = c.sourceSampleRate * c.varispeedRatio / c.outputSampleRate;
    if (std::abs (z - 1.0) >= blockLoopUnityTolerance && z > 0.0)
        total = (juce::int64) std::ceil ((double) total / z);
    return total;
}

BlockRenderResult RenderPipelineBuilder::renderBlocks (const BlockRenderContext& c, juce::AudioBuffer<float>& capture)
{
    BlockRenderResult result;
    auto fail = [&result] (const juce::String& text) { result.errorMessage = text; return result; };

    if (c.graphBuilder == nullptr || c.player == nullptr)
        return fail ("Missing graph builder or node player");
    if (! (c.sourceSampleRate > 0.0) || ! (c.outputSampleRate > 0.0))
        return fail ("Invalid sample rates");
    if (c.sourceChannels < 1)
        return fail ("Invalid source channel count: " + juce::String (c.sourceChannels));
    if (c.blockSize < 1 || c.graphChannels < 1)
        return fail ("Invalid block size or channel count");

    const auto ratio = c.varispeedRatio > 0.0 ? c.varispeedRatio : 1.0;
    const juce::int64 extent = blockLoopSourceExtent (c);
    const double z = c.sourceSampleRate * ratio / c.outputSampleRate;
    const juce::int64 outputTotal = std::abs (z - 1.0) < blockLoopUnityTolerance ? extent : (juce::int64) std::ceil ((double) extent / z);
    const bool convert = std::abs (z - 1.0) > blockLoopConversionThreshold;
    const int block = c.blockSize;
    const int inputBlock = convert ? (int) std::ceil (block * z) + 2 : block;

    // Everything is allocated here; the loop only clears, copies and converts.
    const int fifoCapacity = convert ? inputBlock * 2 + 16 : block;
    juce::AudioBuffer<float> fifo (c.sourceChannels, fifoCapacity);
    juce::AudioBuffer<float> sourceBlock (c.sourceChannels, block);
    juce::AudioBuffer<float> upmix (c.sourceChannels < c.graphChannels ? c.graphChannels : 0, c.sourceChannels < c.graphChannels ? block : 0);
    audioengine::buffer::ChannelArrayBuffer<float> graphOut ((uint32_t) c.graphChannels, (uint32_t) block);
    juce::AudioBuffer<float> graphBlock (c.graphChannels, block);
    const int sinkChannels = c.sinkChannels > 0 ? c.sinkChannels : c.graphChannels;
    juce::AudioBuffer<float> sinkBuffer (c.sink ? sinkChannels : 0, c.sink ? block : 0);
    audioengine::MidiMessageArray midi;

    std::unique_ptr<dsp::ProfessionalResampler> resampler;
    if (convert)
    {
        resampler = std::make_unique<dsp::ProfessionalResampler> (c.sourceChannels, dsp::ProfessionalResampler::Quality::Best);
        resampler->prepare (c.sourceSampleRate * ratio, c.outputSampleRate, inputBlock);
    }

    // The interpolator's own delay lines the output up with the input.
    const juce::int64 latencyToDrop = (juce::int64) juce::jmax (0, c.latencySamples) + (resampler != nullptr ? resampler->getInterpolatorDelaySamples() : 0);
    juce::int64 remainingDrop = latencyToDrop;
    const juce::int64 toProcess = outputTotal + latencyToDrop;

    auto processBlock = [&] (const juce::AudioBuffer<float>& input, int k, juce::int64 position)
    {
        c.graphBuilder->setInsertModeBuffer (&input, k, c.outputSampleRate);
        graphOut.getView().clear();
        auto view = graphOut.getView().getStart ((audioengine::buffer::FrameCount) k);
        audioengine::graph::Node::ProcessContext context { (uint32_t) k, { position, position + k }, { view, midi } };
        midi.clear();
        c.player->process (context);
        for (int ch = 0; ch < c.graphChannels; ++ch)
            juce::FloatVectorOperations::copy (graphBlock.getWritePointer (ch), view.getChannel ((uint32_t) ch), k);
    };

    auto graphInputFor = [&] (int k) -> const juce::AudioBuffer<float>&
    {
        if (upmix.getNumChannels() == 0)
            return sourceBlock;
        juce::AudioBuffer<float> sourceView (sourceBlock.getArrayOfWritePointers(), c.sourceChannels, k);
        juce::AudioBuffer<float> upmixView (upmix.getArrayOfWritePointers(), c.graphChannels, k);
        dsp::convertChannels (sourceView, upmixView, 0);
        return upmix;
    };

    for (int b = 0; b < c.prerollBlocks; ++b)
    {
        sourceBlock.clear();
        processBlock (graphInputFor (block), block, 0);
    }

    juce::int64 position = 0, sourcePosition = 0;
    int fifoCount = 0;

    while (position < toProcess)
    {
        if (c.shouldCancel && c.shouldCancel())
        {
            result.cancelled = true;
            break;
        }

        const int n = (int) juce::jmin (toProcess - position, (juce::int64) block);

        if (convert)
        {
            // Keep enough input queued for n outputs; the resampler takes
            // exactly what it uses, so the stream never has a gap and every
            // block yields its n samples (silence past the source extent).
            const int wanted = juce::jmin (fifoCapacity, (int) std::ceil (n * z) + 2);
            if (fifoCount < wanted)
            {
                const int toRead = wanted - fifoCount;
                const int fromSource = (int) juce::jlimit ((juce::int64) 0, (juce::int64) toRead, extent - sourcePosition);
                if (! blockLoopRead (c.reader, c.sourceLength, fifo, fifoCount, sourcePosition, fromSource))
                    return fail ("Source file read failed at sample " + juce::String (sourcePosition)
                                 + " (I/O error - file truncated or volume unavailable?)");
                if (fromSource < toRead)
                    fifo.clear (fifoCount + fromSource, toRead - fromSource);
                sourcePosition += fromSource;
                fifoCount += toRead;
            }

            int used = 0;
            for (int ch = 0; ch < c.sourceChannels; ++ch)
            {
                const int u = resampler->processChannelExact (ch, fifo.getReadPointer (ch), fifoCount, sourceBlock.getWritePointer (ch), n);
                if (u < 0)
                    return fail ("Sample-rate converter is not ready");
                if (ch == 0)
                    used = u;
            }
            used = juce::jlimit (0, fifoCount, used);
            for (int ch = 0; ch < c.sourceChannels; ++ch)
                std::memmove (fifo.getWritePointer (ch), fifo.getReadPointer (ch) + used, sizeof (float) * (size_t) (fifoCount - used));
            fifoCount -= used;
        }
        else
        {
            const int fromSource = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, extent - sourcePosition);
            if (! blockLoopRead (c.reader, c.sourceLength, sourceBlock, 0, sourcePosition, fromSource))
                return fail ("Source file read failed at sample " + juce::String (sourcePosition)
                             + " (I/O error - file truncated or volume unavailable?)");
            if (fromSource < n)
                sourceBlock.clear (fromSource, n - fromSource);
            sourcePosition += n;
        }

        processBlock (graphInputFor (n), n, position);
        position += n;

        int offset = 0;
        if (remainingDrop > 0)
        {
            offset = (int) juce::jmin ((juce::int64) n, remainingDrop);
            remainingDrop -= offset;
        }
        const int keep = n - offset;

        if (keep > 0)
        {
            if (c.sink)
            {
                juce::AudioBuffer<float> kept (graphBlock.getArrayOfWritePointers(), c.graphChannels, offset, keep);
                juce::AudioBuffer<float> sinkView (sinkBuffer.getArrayOfWritePointers(), sinkChannels, keep);
                dsp::convertChannels (kept, sinkView, 0);

                int nonFinite = 0;
                for (int ch = 0; ch < sinkChannels; ++ch)
                {
                    auto* data = sinkView.getWritePointer (ch);
                    for (int i = 0; i < keep; ++i)
                        if (! std::isfinite (data[i]))
                        {
                            ++nonFinite;
                            if (c.nonFinitePolicy == 1)
                                data[i] = 0.0f;
                        }
                }
                if (c.nonFinitePolicy == 0 && nonFinite > 0)
                    return fail ("Non-finite render output (" + juce::String (nonFinite) + ")");
                if (! c.sink (sinkView, keep, result.samplesWritten))
                    return fail ("Streaming sink rejected block");
            }

            if (capture.getNumSamples() > 0)
            {
                // Clipped to the buffer: a render longer than the capture is reported, never written past it.
                const juce::int64 room = juce::jmax ((juce::int64) 0, (juce::int64) capture.getNumSamples() - result.samplesWritten);
                const int toCopy = (int) juce::jmin ((juce::int64) keep, room);
                const int channels = juce::jmin (capture.getNumChannels(), c.graphChannels);
                for (int ch = 0; ch < channels && toCopy > 0; ++ch)
                    capture.copyFrom (ch, (int) result.samplesWritten, graphBlock, ch, offset, toCopy);
                if (toCopy < keep)
                {
                    result.samplesWritten += toCopy;
                    result.latencySamplesTrimmed = latencyToDrop - remainingDrop;
                    return fail ("Capture buffer too short: " + juce::String (capture.getNumSamples()) + " samples for a longer render");
                }
            }

            result.samplesWritten += keep;
        }

        if (c.onProgress)
            c.onProgress ((float) juce::jmin (1.0, (double) position / (double) toProcess));
    }

    result.latencySamplesTrimmed = latencyToDrop - remainingDrop;
    return result;
}

} // namespace sorvel
