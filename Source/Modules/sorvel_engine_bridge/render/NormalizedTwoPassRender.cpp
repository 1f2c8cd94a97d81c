#include "NormalizedTwoPassRender.h"
#include "RenderPipelineBuilder.h"

#include <sorvel_core/dsp/StreamingLimiter.h>
#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>
#include <sorvel_core/dsp/StreamingNormalizationStats.h>
#include <sorvel_core/dsp/TruePeakMeter.h>
#include <sorvel_core/dsp/TruePeakSafetyClamp.h>
#include <sorvel_core/render/RenderScratchFile.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>
#include <limits>

namespace sorvel
{

namespace
{
    constexpr double twoPassCeilingDb = -1.0;
    // The limiter and the clamp aim this far under the ceiling: they hold their
    // target exactly, and a meter reading of -0.99999 for audio held at -1.0
    // must not count as a breach.
    constexpr double twoPassLimiterGuardDb = 0.01;
    constexpr double twoPassGrossBreachMarginDb = 2.0;
    constexpr double twoPassRetryExtraDb = 0.1;
    constexpr double twoPassLookaheadMs = 5.0;
    constexpr int twoPassMeterFlushSamples = 5;
    const juce::String twoPassWritingStatus ("Writing file");

    enum class TwoPassMode { peak, rms, lufs };

    /** What one run of pass 2 reached; the writer is committed by the caller. */
    struct TwoPassWriteOutcome
    {
        juce::String error;
        bool cancelled = false;
        double truePeakDb = -std::numeric_limits<double>::infinity();
        juce::int64 written = 0;
        juce::int64 scratchLength = 0;
        std::unique_ptr<AtomicAudioFileWriter> writer;
    };

    void twoPassProgress (const RenderPipelineInputs& inputs, float fraction)
    {
        if (inputs.onProgressWithStatus)
            inputs.onProgressWithStatus (fraction, twoPassWritingStatus);
    }

    /** Reads the scratch file back, applies gain and writes it (limited for RMS
        and LUFS). The limiter, clamp and meters are made anew for every run,
        so a second run starts from the same state as the first. */
    TwoPassWriteOutcome twoPassWriteFromScratch (const StreamingRenderPlan& plan, const RenderScratchFile& scratch,
                                                 TwoPassMode mode, float gain)
    {
        TwoPassWriteOutcome out;
        const auto& inputs = *plan.inputs;
        const auto& settings = inputs.renderSettings;
        const int channels = plan.outputChannels;
        const double rate = plan.outputSampleRate;
        const int blockSize = juce::jmax (1, plan.block->blockSize);
        const int lookahead = juce::jmax (1, juce::roundToInt (rate * twoPassLookaheadMs / 1000.0));
        const int capacity = juce::jmax (blockSize, lookahead) + dsp::TruePeakSafetyClamp::delaySamples;

        auto reader = scratch.createReader();
        if (reader == nullptr)
        {
            out.error = "temp reader open failed";
            return out;
        }
        out.writer = std::make_unique<AtomicAudioFileWriter> (renderWriterOptions (plan));
        if (! out.writer->isOpen())
        {
            out.error = out.writer->getError().isNotEmpty() ? out.writer->getError() : juce::String ("output open failed");
            return out;
        }

        const bool limited = mode != TwoPassMode::peak;
        dsp::TruePeakMeter limiterMeter (channels), outputMeter (channels);
        dsp::StreamingLimiter limiter;
        dsp::TruePeakSafetyClamp clamp;
        if (limited)
        {
            limiterMeter.prepare (rate, juce::jmax (blockSize, lookahead), channels);
            limiter.prepare (rate, channels, twoPassLookaheadMs, twoPassCeilingDb - twoPassLimiterGuardDb);
            limiter.setTruePeakMeter (&limiterMeter);
            clamp.prepare (rate, channels, twoPassCeilingDb - twoPassLimiterGuardDb, capacity);
            outputMeter.prepare (rate, capacity, channels);
        }
        RenderTpdfDither dither (settings.enableDithering, settings.ditherSeed, plan.bitsPerSample, channels, capacity);

        juce::AudioBuffer<float> readBuffer (channels, blockSize), limitedBuffer (channels, capacity), clampedBuffer (channels, capacity);

        // Meter (before dither), dither, write: the one write step of the limited chain.
        auto writeMetered = [&] (juce::AudioBuffer<float>& source, int m)
        {
            if (m <= 0)
                return true;
            juce::AudioBuffer<float> view (source.getArrayOfWritePointers(), channels, m);
            outputMeter.process (view);
            auto* encoder = out.writer->getWriter();
            if (encoder == nullptr || ! encoder->writeFromAudioSampleBuffer (dither.apply (view, m), 0, m))
                return false;
            out.written += m;
            return true;
        };
        auto clampAndWrite = [&] (int k)
        {
            if (k <= 0)
                return true;
            juce::AudioBuffer<float> view (limitedBuffer.getArrayOfWritePointers(), channels, k);
            return writeMetered (clampedBuffer, clamp.process (view, clampedBuffer, 0));
        };

        const juce::int64 total = reader->lengthInSamples;
        out.scratchLength = total;
        for (juce::int64 position = 0; position < total;)
        {
            if (inputs.shouldCancel && inputs.shouldCancel())
            {
                out.cancelled = true;
                return out;
            }
            const int n = (int) juce::jmin ((juce::int64) blockSize, total - position);
            if (! reader->read (&readBuffer, 0, n, position, true, channels > 1))
            {
                out.error = "Failed to read pass-1 temp render file (I/O error)";
                return out;
            }
            position += n;
            twoPassProgress (inputs, 0.5f + 0.5f * juce::jlimit (0.0f, 1.0f, juce::jmin ((float) position / (float) total, 0.99f)));
            readBuffer.applyGain (0, n, gain);

            juce::AudioBuffer<float> block (readBuffer.getArrayOfWritePointers(), channels, n);
            bool ok;
            if (limited)
                ok = clampAndWrite (limiter.process (block, limitedBuffer, 0));
            else
            {
                auto* encoder = out.writer->getWriter();
                ok = encoder != nullptr && encoder->writeFromAudioSampleBuffer (dither.apply (block, n), 0, n);
                out.written += ok ? n : 0;
            }
            if (! ok)
            {
                out.error = "Failed to write audio data to file";
                return out;
            }
        }

        if (limited)
        {
            if (! clampAndWrite (limiter.flush (limitedBuffer, 0)) || ! writeMetered (clampedBuffer, clamp.flush (clampedBuffer, 0)))
            {
                out.error = "Failed to write audio data to file";
                return out;
            }
            // The meter's interpolation filter still holds the last samples' overshoot.
            juce::AudioBuffer<float> silence (channels, twoPassMeterFlushSamples);
            silence.clear();
            outputMeter.process (silence);
            out.truePeakDb = outputMeter.maxPeakDb.load();
            if (inputs.truePeakCheckHook)
                out.truePeakDb = inputs.truePeakCheckHook (out.truePeakDb);
        }
        return out;
    }

    juce::String twoPassGrossBreachText (double truePeakDb)
    {
        return "true-peak safety clamp gross breach (" + juce::String (truePeakDb, 4) + " dBTP > ceiling + "
               + juce::String (twoPassGrossBreachMarginDb, 2) + " dB) — likely a DSP/wiring regression";
    }
}

juce::String truePeakCeilingNotHeldText (double truePeakDb)
{
    return "true-peak ceiling not held: " + juce::String (truePeakDb, 4) + " dBTP > " + juce::String (twoPassCeilingDb, 1) + " dBTP";
}

float RenderPipelineBuilder::computeNormalizationGain (float targetDb, float measuredDb) noexcept
{
    return dsp::computeNormGainPinned (targetDb, measuredDb);
}

bool RenderPipelineBuilder::hasCanonicalLoudnessChannelTable (int channels) noexcept
{
    return channels == 1 || channels == 2 || channels == 6 || channels == 8;
}

BlockRenderResult runNormalizedTwoPass (StreamingRenderPlan& plan)
{
    BlockRenderResult failure;
    auto fail = [&failure] (const juce::String& text) { failure.errorMessage = text; failure.cancelled = false; return failure; };
    auto cancelled = [&failure] { failure.cancelled = true; return failure; };

    const auto& inputs = *plan.inputs;
    const auto& settings = inputs.renderSettings;
    auto& block = *plan.block;
    const int channels = plan.outputChannels;
    const double rate = plan.outputSampleRate;
    // run chooses this mode only for 1 (peak), 2 (RMS) and 3 (LUFS).
    const auto mode = settings.normalizationType == 1 ? TwoPassMode::peak
                      : settings.normalizationType == 2 ? TwoPassMode::rms : TwoPassMode::lufs;

    // Disk: the float scratch file comes on top of the final file.
    const auto scratchBytes = juce::jmax ((juce::int64) 0, plan.totalOutputSamples) > std::numeric_limits<juce::int64>::max() / (4 * juce::jmax (1, channels))
                                  ? std::numeric_limits<juce::int64>::max()
                                  : plan.totalOutputSamples * channels * 4;
    std::optional<RenderDiskReservation> reservation;
    if (const auto refused = reserveRenderDisk (plan, scratchBytes, reservation); refused.isNotEmpty())
        return fail (refused);

    auto* wav = findAudioFormatForFile ("wav");
    if (wav == nullptr)
        return fail ("Failed to open pass-1 temp render file");
    RenderScratchFile scratch (inputs.outputFile, *wav, rate, channels, plan.maxRenderDurationMs);
    if (scratch.getWriter() == nullptr)
        return fail (scratch.getError().isNotEmpty() ? "Failed to open pass-1 temp render file: " + scratch.getError()
                                                     : juce::String ("Failed to open pass-1 temp render file"));

    if (channels >= 6 && block.reader != nullptr)
    {
        const auto sourceLayout = block.reader->getChannelLayout();
        const auto canonical = juce::AudioChannelSet::canonicalChannelSet (channels);
        if (sourceLayout.size() == channels && sourceLayout != canonical)
            logLine (LogLevelWarn, "RenderPipelineBuilder",
                     "Non-canonical surround source layout (" + sourceLayout.getDescription() + ") measured as canonical "
                         + canonical.getDescription() + " — integrated loudness / LFE exclusion may be incorrect.");
    }
    if (mode == TwoPassMode::lufs && ! RenderPipelineBuilder::hasCanonicalLoudnessChannelTable (channels))
        logLine (LogLevelWarn, "RenderPipelineBuilder",
                 "No canonical BS.1770 channel table for " + juce::String (channels)
                     + "-channel output — integrated LUFS uses the conservative flat-weight fallback (no LFE exclusion, no surround weighting); "
                       "the loudness target for this layout is not BS.1770-conformant.");

    // Pass 1: render into the scratch file and measure on the way.
    dsp::StreamingNormalizationStats stats;
    dsp::StreamingLoudnessAdapter loudness;
    if (mode == TwoPassMode::lufs)
    {
        loudness.prepare (rate, juce::AudioChannelSet::canonicalChannelSet (channels));
        loudness.reset();
    }
    juce::AudioBuffer<float> measureCopy (channels, juce::jmax (1, block.blockSize));
    juce::String passOneWriteError;

    block.sinkChannels = channels;
    block.nonFinitePolicy = 0;
    block.shouldCancel = inputs.shouldCancel;
    block.onProgress = [&inputs] (float fraction)
    {
        if (inputs.onProgress)
            inputs.onProgress (juce::jlimit (0.0f, 1.0f, fraction) * 0.5f);
    };
    block.sink = [&] (const juce::AudioBuffer<float>& buffer, int n, juce::int64)
    {
        auto* writer = scratch.getWriter();
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (buffer, 0, n))
        {
            passOneWriteError = "Failed to write pass-1 temp render file (disk full?)";
            return false;
        }
        if (mode == TwoPassMode::lufs)
        {
            // The adapter takes writable channels; the loop's block is read-only here.
            measureCopy.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                measureCopy.copyFrom (ch, 0, buffer, ch, 0, n);
            loudness.process (measureCopy);
        }
        else
            stats.accumulate (buffer, n);
        return true;
    };

    if (plan.reportPhase)
        plan.reportPhase (RenderPhase::RenderLoopStart);
    juce::AudioBuffer<float> noCapture;
    const auto passOne = RenderPipelineBuilder::renderBlocks (block, noCapture);
    if (plan.reportPhase)
        plan.reportPhase (RenderPhase::RenderLoopComplete);

    if (passOneWriteError.isNotEmpty())
        return fail (passOneWriteError);
    if (passOne.errorMessage.isNotEmpty())
        return fail (passOne.errorMessage);
    if (passOne.cancelled)
        return cancelled();
    scratch.closeWriter();

    const float target = settings.targetLoudness;
    float gain = 1.0f;
    switch (mode)
    {
        case TwoPassMode::peak:
            if (stats.peak > 0.0f)
                gain = juce::jlimit (0.001f, 1000.0f, (target > -100.0f ? std::pow (10.0f, 0.05f * target) : 0.0f) / stats.peak);
            break;
        case TwoPassMode::rms:
            gain = RenderPipelineBuilder::computeNormalizationGain (target, stats.rmsDb());
            break;
        case TwoPassMode::lufs:
            gain = RenderPipelineBuilder::computeNormalizationGain (target, loudness.getIntegratedLoudness());
            break;
    }

    // Between the passes: a cancellation now must leave nothing behind either.
    twoPassProgress (inputs, 0.5f);
    if (inputs.shouldCancel && inputs.shouldCancel())
        return cancelled();

    auto written = twoPassWriteFromScratch (plan, scratch, mode, gain);
    if (mode != TwoPassMode::peak && written.error.isEmpty() && ! written.cancelled)
    {
        if (written.truePeakDb > twoPassCeilingDb + twoPassGrossBreachMarginDb)
            return fail (twoPassGrossBreachText (written.truePeakDb));
        if (written.truePeakDb > twoPassCeilingDb)
        {
            // Content the clamp cannot hold at this gain: once more, quieter by the excess plus a margin.
            const double lowerDb = written.truePeakDb - twoPassCeilingDb + twoPassRetryExtraDb;
            logLine (LogLevelWarn, "RenderPipelineBuilder",
                     "true-peak " + juce::String (written.truePeakDb, 4) + " dBTP above the ceiling; writing again "
                         + juce::String (lowerDb, 4) + " dB lower");
            const auto lowered = gain * (float) std::pow (10.0, -lowerDb / 20.0);
            written = twoPassWriteFromScratch (plan, scratch, mode, lowered);
            if (written.error.isEmpty() && ! written.cancelled)
            {
                if (written.truePeakDb > twoPassCeilingDb + twoPassGrossBreachMarginDb)
                    return fail (twoPassGrossBreachText (written.truePeakDb));
                if (written.truePeakDb > twoPassCeilingDb)
                    return fail (truePeakCeilingNotHeldText (written.truePeakDb));
            }
        }
    }
    if (written.cancelled)
        return cancelled();
    if (written.error.isNotEmpty())
        return fail (written.error);

    if (written.written != written.scratchLength)
        return fail ("pass-2 wrote " + juce::String (written.written) + " samples but pass-1 produced " + juce::String (written.scratchLength)
                     + " — limiter/clamp accounting regression; aborted before commit");

    if (const auto committed = written.writer->commit(); committed.failed())
        return fail (committed.getErrorMessage());
    twoPassProgress (inputs, 1.0f);
    if (plan.reportPhase)
        plan.reportPhase (RenderPhase::PostRenderComplete);
    return passOne;
}

} // namespace sorvel
