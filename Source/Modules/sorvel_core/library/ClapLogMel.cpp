#include "ClapLogMel.h"
#include <juce_dsp/juce_dsp.h>
#include <cmath>

namespace sorvel::library
{
namespace
{
constexpr int kClapClipSamples = 480000;
constexpr int kClapFftOrder = 10;
constexpr int kClapFftSize = 1 << kClapFftOrder;
constexpr int kClapBins = kClapFftSize / 2 + 1;
constexpr int kClapHop = 480;
constexpr int kClapPad = kClapFftSize / 2;
constexpr int kClapFrames = 1001;
constexpr int kClapMels = 64;
constexpr double kClapMelLowHz = 50.0;
constexpr double kClapMelHighHz = 14000.0;
constexpr double kClapSampleRate = 48000.0;
constexpr double kClapPowerFloor = 1e-10;

const std::vector<float>& clapHannWindow()
{
    static const std::vector<float> window = []
    {
        std::vector<float> w ((size_t) kClapFftSize);
        for (int n = 0; n < kClapFftSize; ++n)
            w[(size_t) n] = (float) (0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * n / kClapFftSize)));
        return w;
    }();
    return window;
}
} // namespace

double hz_to_mel (double hz)
{
    if (hz < 1000.0)
        return hz * 3.0 / 200.0;
    return 15.0 + std::log (hz / 1000.0) * 27.0 / std::log (6.4);
}

double mel_to_hz (double mel)
{
    if (mel < 15.0)
        return mel * 200.0 / 3.0;
    return 1000.0 * std::exp (std::log (6.4) / 27.0 * (mel - 15.0));
}

const std::vector<float>& slaneyMelFilterbank()
{
    static const std::vector<float> weights = []
    {
        std::vector<float> w ((size_t) (kClapMels * kClapBins), 0.0f);
        const double lowMel = hz_to_mel (kClapMelLowHz), highMel = hz_to_mel (kClapMelHighHz);
        double edges[kClapMels + 2];
        for (int i = 0; i < kClapMels + 2; ++i)
            edges[i] = mel_to_hz (lowMel + (double) i / (kClapMels + 1) * (highMel - lowMel));

        for (int b = 0; b < kClapMels; ++b)
        {
            const double left = edges[b], centre = edges[b + 1], right = edges[b + 2];
            const double area = 2.0 / juce::jmax (right - left, 1e-12);
            for (int k = 0; k < kClapBins; ++k)
            {
                const double f = k * (kClapSampleRate / 2.0) / (kClapBins - 1);
                double r = 0.0;
                if (left <= f && f <= centre && left < centre)
                    r = (f - left) / (centre - left);
                else if (centre < f && f <= right && centre < right)
                    r = (right - f) / (right - centre);
                if (r > 0.0)
                    w[(size_t) (b * kClapBins + k)] = (float) (r * area);
            }
        }
        return w;
    }();
    return weights;
}

ClapLogMel computeClapLogMel (const float* samples, juce::int32 count)
{
    ClapLogMel out;
    out.data.assign ((size_t) (kClapFrames * kClapMels), 0.0f);

    std::vector<float> clip ((size_t) kClapClipSamples, 0.0f);
    if (samples != nullptr && count > 0)
    {
        if (count < kClapClipSamples)
        {
            const int repeats = kClapClipSamples / count;
            for (int r = 0; r < repeats; ++r)
                std::copy (samples, samples + count, clip.begin() + (ptrdiff_t) r * count);
        }
        else
        {
            std::copy (samples, samples + kClapClipSamples, clip.begin());
        }
    }

    std::vector<float> padded ((size_t) (kClapClipSamples + 2 * kClapPad));
    std::copy (clip.begin(), clip.end(), padded.begin() + kClapPad);
    for (int k = 1; k <= kClapPad; ++k)
    {
        padded[(size_t) (kClapPad - k)] = clip[(size_t) k];
        padded[(size_t) (kClapPad + kClapClipSamples - 1 + k)] = clip[(size_t) (kClapClipSamples - 1 - k)];
    }

    const auto& window = clapHannWindow();
    const auto& bank = slaneyMelFilterbank();
    juce::dsp::FFT fft (kClapFftOrder);
    std::vector<float> frame ((size_t) (2 * kClapFftSize));
    std::vector<float> power ((size_t) kClapBins);

    for (int m = 0; m < kClapFrames; ++m)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int n = 0; n < kClapFftSize; ++n)
        {
            const float x = padded[(size_t) (m * kClapHop + n)];
            frame[(size_t) n] = (std::isfinite (x) ? x : 0.0f) * window[(size_t) n];
        }
        fft.performRealOnlyForwardTransform (frame.data(), true);
        for (int k = 0; k < kClapBins; ++k)
        {
            const float re = frame[(size_t) (2 * k)], im = frame[(size_t) (2 * k + 1)];
            power[(size_t) k] = re * re + im * im;
        }

        for (int b = 0; b < kClapMels; ++b)
        {
            const float* w = bank.data() + (size_t) b * kClapBins;
            double sum = 0.0;
            for (int k = 0; k < kClapBins; ++k)
                if (w[k] != 0.0f)
                    sum += (double) power[(size_t) k] * (double) w[k];
            float e = (float) sum;
            if (! std::isfinite (e) || e < (float) kClapPowerFloor)
                e = (float) kClapPowerFloor;
            out.data[(size_t) (m * kClapMels + b)] = 10.0f * std::log10 (e);
        }
    }
    return out;
}

} // namespace sorvel::library
