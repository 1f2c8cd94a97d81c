#include "TransientMarkerDetector.h"
#include <sorvel_core/utils/SafeAudioIngestor.h>
#include <array>
#include <cmath>

namespace sorvel::dsp
{

namespace
{
    const char* const kTransientCancelledText = "Transient marker detection cancelled.";

    bool transientCancelled (const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

    juce::int64 transientMsToSamples (double ms, double rate)
    {
        return (ms <= 0.0 || rate <= 0.0) ? 0 : (juce::int64) std::llround (ms * rate / 1000.0);
    }

    /** Frame levels in 0.25 dB steps from -240 dB (bin 0) to +24 dB (bin 1056). */
    struct TransientLevelHistogram
    {
        std::array<juce::int64, 1057> bins {};
        juce::int64 total = 0;

        void add (double level)
        {
            const auto bin = (int) std::floor ((juce::jlimit (-240.0, 24.0, level) + 240.0) * 4.0);
            ++bins[(size_t) juce::jlimit (0, 1056, bin)];
            ++total;
        }

        /** The 10th percentile of the levels; -240 when empty. */
        double noiseFloorDb() const
        {
            if (total == 0)
                return -240.0;
            const auto wanted = std::max<juce::int64> (1, (juce::int64) std::ceil (0.1 * (double) total));
            juce::int64 running = 0;
            for (size_t i = 0; i < bins.size(); ++i)
                if ((running += bins[i]) >= wanted)
                    return 0.25 * (double) i - 240.0;
            return 24.0;
        }
    };

    /** Turns blocks at absolute positions into frame levels; frames start at
        multiples of the hop from the first block, whatever the block size. */
    struct TransientFrameStream
    {
        juce::int64 window = 1, hop = 1;
        juce::int64 nextFrameStart = 0, firstBuffered = 0, expectedStart = 0, lastEvaluated = 0;
        bool initialised = false, anyEvaluated = false;
        std::vector<double> pending;   ///< per-sample powers from firstBuffered on

        template <typename Evaluate>
        bool pushBlock (const juce::AudioBuffer<float>& block, juce::int64 start, int n,
                        const std::atomic<bool>* cancel, Evaluate&& evaluate)
        {
            const int channels = block.getNumChannels();
            if (n < 1 || channels < 1)
                return true;
            if (! initialised)
            {
                nextFrameStart = firstBuffered = expectedStart = start;
                initialised = true;
            }
            else if (start != expectedStart)
            {
                return false;
            }

            for (int i = 0; i < n; ++i)
            {
                double sum = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    const double s = block.getSample (c, i);
                    sum += s * s;
                }
                pending.push_back (sum / (double) channels);
            }

            const auto blockEnd = start + n;
            while (nextFrameStart + window <= blockEnd)
            {
                const auto from = (size_t) (nextFrameStart - firstBuffered);
                double sum = 0.0;
                for (size_t k = 0; k < (size_t) window; ++k)
                    sum += pending[from + k];
                const double level = framePowerToDb (sum / (double) window);
                if (transientCancelled (cancel))
                    return false;
                evaluate (nextFrameStart, level);
                lastEvaluated = nextFrameStart;
                anyEvaluated = true;
                nextFrameStart += hop;
            }

            expectedStart = blockEnd;
            const auto keepFrom = std::min (blockEnd, nextFrameStart);
            pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) (keepFrom - firstBuffered));
            firstBuffered = keepFrom;
            return true;
        }

        /** The short frames at the end of the file, measured over what is left. */
        template <typename Evaluate>
        bool finish (juce::int64 length, const std::atomic<bool>* cancel, Evaluate&& evaluate)
        {
            if (! initialised || length <= 0)
                return true;
            for (auto g = nextFrameStart;;)
            {
                if (anyEvaluated && lastEvaluated >= g)
                    g = lastEvaluated + hop;
                if (g >= length || g < firstBuffered || g - firstBuffered >= (juce::int64) pending.size())
                    return true;
                const auto end = std::min (length, firstBuffered + (juce::int64) pending.size());
                double sum = 0.0;
                for (auto k = g; k < end; ++k)
                    sum += pending[(size_t) (k - firstBuffered)];
                if (transientCancelled (cancel))
                    return false;
                evaluate (g, framePowerToDb (sum / (double) (end - g)));
                lastEvaluated = g;
                anyEvaluated = true;
                g += hop;
            }
        }
    };

    struct TransientPassOutcome
    {
        bool ok = false;
        IngestError code = IngestError::Ok;
        juce::String message;
    };

    /** Streams the file once through a frame stream, handing every frame to evaluate. */
    template <typename Evaluate>
    TransientPassOutcome transientRunPass (const juce::File& file, const TransientMarkerDetector::Timing& timing, int blockSize,
                                           const std::atomic<bool>* cancel, Evaluate&& evaluate)
    {
        auto failure = [] (IngestError code, const juce::String& text = {})
        {
            return TransientPassOutcome { false, code, text.isNotEmpty() ? text : SafeAudioIngestor::describe (code) };
        };

        SafeAudioIngestorShared ingestor;
        IngestedAudioFileInfo info;
        auto reader = ingestor.openReader (file, IngestLimits::forRenderSource(), &info);
        if (reader == nullptr)
            return failure (IngestError::ReadFailed);

        const auto length = reader->lengthInSamples;
        const int b = juce::jlimit (1024, 1048576, blockSize);
        juce::AudioBuffer<float> buffer (juce::jmax (1, (int) reader->numChannels), b);
        TransientFrameStream stream;
        stream.window = timing.window;
        stream.hop = timing.hop;

        for (juce::int64 position = 0; position < length;)
        {
            if (transientCancelled (cancel))
                return failure (IngestError::Cancelled);
            buffer.clear();
            const int n = (int) std::min<juce::int64> (b, length - position);
            if (! reader->read (&buffer, 0, n, position, true, true))
                return failure (IngestError::ReadFailed);
            if (! stream.pushBlock (buffer, position, n, cancel, evaluate) || transientCancelled (cancel))
                return failure (IngestError::Cancelled);
            position += n;
        }
        if (transientCancelled (cancel))
            return failure (IngestError::Cancelled, kTransientCancelledText);
        if (! stream.finish (length, cancel, evaluate))
            return failure (IngestError::Cancelled);
        return { true, IngestError::Ok, {} };
    }

    juce::String transientPassError (const TransientPassOutcome& outcome)
    {
        return outcome.code == IngestError::Cancelled ? juce::String (kTransientCancelledText) : outcome.message;
    }
} // namespace

double framePowerToDb (double meanPower)
{
    if (std::isnan (meanPower) || std::isinf (meanPower))
        return -240.0;
    return 10.0 * std::log10 (meanPower + 1.0e-24);
}

TransientMarkerDetector::Settings TransientMarkerDetector::Settings::fromSensitivity (double sensitivity)
{
    double s = sensitivity;
    if (! std::isfinite (s))
        s = 0.5;
    s = juce::jlimit (0.0, 1.0, s);

    Settings settings;
    settings.openThresholdDb = (float) (-36.0 - 18.0 * s);
    settings.adaptiveMarginDb = (float) (s <= 0.5 ? 24.0 - 24.0 * s : 12.0 - 12.0 * (s - 0.5));
    return settings;
}

TransientMarkerDetector::Timing TransientMarkerDetector::Timing::fromSettings (const Settings& settings, double sampleRate)
{
    const double rearm = std::max (0.0, (double) settings.rearmMs);
    Timing timing;
    timing.window = std::max<juce::int64> (1, transientMsToSamples (settings.windowMs, sampleRate));
    timing.hop = std::max<juce::int64> (1, transientMsToSamples (settings.hopMs, sampleRate));
    timing.preRoll = std::max<juce::int64> (0, transientMsToSamples (settings.preRollMs, sampleRate));
    timing.rearm = transientMsToSamples (rearm, sampleRate);
    timing.minSpacing = transientMsToSamples (juce::jlimit (0.0, rearm, (double) settings.minSpacingMs), sampleRate);
    timing.maxMarkers = settings.maxMarkers;
    return timing;
}

void TransientMarkerDetector::Result::addMarker (juce::int64 position, juce::int64 fileLength, const Timing& timing)
{
    const auto clamped = (fileLength <= 0 || position < 0) ? 0 : std::min (position, fileLength - 1);
    if (! markers.empty() && (clamped <= markers.back() || clamped - markers.back() < timing.minSpacing))
        return;
    if (timing.maxMarkers <= 0 || (int) markers.size() >= timing.maxMarkers)
    {
        capped = true;
        return;
    }
    markers.push_back (clamped);
}

TransientMarkerDetector::Result TransientMarkerDetector::detect (const juce::File& file, const Settings& settings, int blockSize,
                                                                 const std::atomic<bool>* cancelFlag)
{
    Result result;
    if (transientCancelled (cancelFlag))
    {
        result.errorMessage = kTransientCancelledText;
        return result;
    }

    SafeAudioIngestorShared ingestor;
    const auto inspected = ingestor.inspect (file, IngestLimits::forRenderSource());
    if (! inspected.ok)
    {
        result.errorMessage = inspected.message;
        return result;
    }
    result.sampleRate = inspected.info.sampleRate;
    const auto length = inspected.info.lengthInSamples;
    const auto timing = Timing::fromSettings (settings, result.sampleRate);
    blockSize = std::max (1, blockSize);

    double openThreshold = settings.openThresholdDb;
    const bool adaptive = settings.mode == (int) Mode::Adaptive;
    if (adaptive)
    {
        TransientLevelHistogram histogram;
        const auto pass = transientRunPass (file, timing, blockSize, cancelFlag, [&histogram] (juce::int64, double level) { histogram.add (level); });
        if (! pass.ok)
        {
            result.errorMessage = transientPassError (pass);
            return result;
        }
        openThreshold = std::max ((double) settings.adaptiveMarginDb + histogram.noiseFloorDb(), (double) settings.absoluteFloorDb);
    }
    const double closeThreshold = openThreshold - std::max (0.0, (double) settings.hysteresisDb);

    bool active = false;
    juce::int64 belowTime = 0, firstAboveFloor = -1;
    const auto pass = transientRunPass (file, timing, blockSize, cancelFlag, [&] (juce::int64 frameStart, double level)
    {
        if (firstAboveFloor < 0 && level > settings.absoluteFloorDb)
            firstAboveFloor = frameStart;
        if (! active)
        {
            if (level >= openThreshold)
            {
                active = true;
                belowTime = 0;
                result.addMarker (frameStart - timing.preRoll, length, timing);
            }
            return;
        }
        if (level < closeThreshold)
        {
            belowTime += timing.hop;
            if (belowTime >= timing.rearm)
            {
                active = false;
                belowTime = 0;
            }
        }
        else
        {
            belowTime = 0;
        }
    });

    if (! pass.ok)
    {
        result.errorMessage = transientPassError (pass);
        result.markers.clear();
        result.capped = false;
        return result;
    }
    // A file that never dips below its own threshold (dense material) still
    // gets one marker where sound starts.
    if (adaptive && result.markers.empty() && firstAboveFloor >= 0)
        result.addMarker (firstAboveFloor - timing.preRoll, length, timing);
    result.success = true;
    return result;
}

} // namespace sorvel::dsp
