#include "IRModification.h"

#include <cmath>
#include <cstring>

namespace SorvelNodes
{
namespace
{
uint64_t irModificationCombine (uint64_t h, uint64_t x) noexcept
{
    return h ^ (x + 0x9e3779b97f4a7c15ull + (h << 12) + (h >> 4));
}

uint64_t irModificationFloatBits (float v) noexcept
{
    uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    return (uint64_t) bits;
}

bool irModificationCancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load();
}

// The windowed-sinc interpolator's output trails its input by this many
// samples; resample feeds them first so the reshaped IR does not start late.
constexpr int irResampleLatency = (int) juce::WindowedSincInterpolator::getBaseLatency();
} // namespace

uint64_t IRModification::computeHash (const IRModificationParams& p) noexcept
{
    uint64_t h = 0x9e3779b97f4a7c15ull;

    for (float v : { p.pitchShift, p.attack, p.hold, p.decay, p.release, p.preDelay, p.reverse ? 1.0f : 0.0f })
        h = irModificationCombine (h, irModificationFloatBits (v));

    return h;
}

juce::AudioBuffer<float> IRModification::resample (const juce::AudioBuffer<float>& source, double speedRatio, int outputLength,
                                                   const std::atomic<bool>* cancel, bool& cancelled)
{
    cancelled = false;
    const int channels = source.getNumChannels();
    const int n = source.getNumSamples();

    // Zeros after the end let the window run out past the last sample.
    const int padded = n + 16 + 2 * irResampleLatency;
    std::vector<float> input ((size_t) padded, 0.0f);
    std::vector<float> preroll ((size_t) irResampleLatency);
    juce::AudioBuffer<float> out (channels, outputLength);

    for (int c = 0; c < channels; ++c)
    {
        std::fill (input.begin(), input.end(), 0.0f);
        std::copy_n (source.getReadPointer (c), n, input.begin());

        juce::WindowedSincInterpolator interpolator;
        interpolator.reset();

        // The first latency samples fill the window's history at speed 1, so
        // output sample j reads the source at j × speedRatio.
        const int used = interpolator.process (1.0, input.data(), preroll.data(), irResampleLatency);
        interpolator.process (speedRatio, input.data() + used, out.getWritePointer (c), outputLength,
                              padded - used, 0);

        if (irModificationCancelled (cancel))
        {
            cancelled = true;
            return {};
        }
    }

    return out;
}

juce::AudioBuffer<float> IRModification::apply (const juce::AudioBuffer<float>& ir, double sampleRate,
                                                const IRModificationParams& p, const std::atomic<bool>* cancel)
{
    juce::AudioBuffer<float> work (ir);

    // 1. Pitch: a positive shift shortens and raises the IR.
    if (std::abs (p.pitchShift) > 0.01f && work.getNumSamples() > 0)
    {
        const float ratio = std::pow (2.0f, p.pitchShift / 12.0f);
        const int length = juce::jmax (1, (int) ((float) work.getNumSamples() / ratio));
        bool cancelled = false;
        auto shifted = resample (work, (double) ratio, length, cancel, cancelled);

        if (cancelled)
            return {};

        work = std::move (shifted);
    }

    // 2. Envelope.
    if (p.attack > 0.0f || p.hold < 1.0f || p.decay < 1.0f || p.release > 0.0f)
    {
        const float n = (float) work.getNumSamples();
        const float fs = (float) sampleRate;
        const float a = juce::jmin (n, p.attack * 0.001f * fs);
        const float r = juce::jmin (n, p.release * 0.001f * fs);
        const float h = (n - a) * p.hold;
        const float holdEnd = a + h;
        const float d = (n - a - h) * p.decay;
        const float decayEnd = holdEnd + d;
        const float releaseStart = juce::jmax (n - r, decayEnd);

        for (int c = 0; c < work.getNumChannels(); ++c)
        {
            auto* s = work.getWritePointer (c);

            for (int j = 0; j < work.getNumSamples(); ++j)
            {
                const float m = (float) j;
                float g = 0.0f;

                if (a > 0.0f && m < a)
                    g = m / a;
                else if (m < holdEnd)
                    g = 1.0f;
                else if (m < decayEnd && d > 0.0f)
                    g = std::exp (-4.6f * (m - holdEnd) / d);

                if (m >= releaseStart && r > 0.0f)
                    g *= juce::jlimit (0.0f, 1.0f, (n - m) / r);

                s[j] *= g < 1.0e-6f ? 0.0f : g;
            }
        }

        if (irModificationCancelled (cancel))
            return {};
    }

    // 3. Pre-delay: silence in front (at the end once reversed).
    if (p.preDelay > 0.0f)
    {
        const int delay = (int) ((double) (p.preDelay * 0.001f) * sampleRate);

        if (delay > 0)
        {
            juce::AudioBuffer<float> delayed (work.getNumChannels(), work.getNumSamples() + delay);
            delayed.clear();

            for (int c = 0; c < work.getNumChannels(); ++c)
                delayed.copyFrom (c, delay, work, c, 0, work.getNumSamples());

            work = std::move (delayed);
        }
    }

    if (irModificationCancelled (cancel))
        return {};

    // 4. Reverse.
    if (p.reverse)
        for (int c = 0; c < work.getNumChannels(); ++c)
            std::reverse (work.getWritePointer (c), work.getWritePointer (c) + work.getNumSamples());

    return work;
}

juce::AudioBuffer<float> IRModification::convertRate (const juce::AudioBuffer<float>& ir, double from, double to)
{
    if (ir.getNumChannels() == 0 || ir.getNumSamples() == 0 || from <= 0.0 || to <= 0.0 || std::abs (from - to) < 0.01)
        return ir;

    const double ratio = from / to;
    const int length = juce::jmax (1, (int) std::nearbyint ((double) ir.getNumSamples() / ratio));
    bool cancelled = false;
    return resample (ir, ratio, length, nullptr, cancelled);
}

} // namespace SorvelNodes
