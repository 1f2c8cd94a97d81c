#include "SecondOrderIIRFilter.h"

#include <cmath>
#include <complex>

namespace sorvel::dsp
{

SecondOrderIIRFilter::SecondOrderIIRFilter (double b0_, double b1_, double b2_, double a1_, double a2_)
    : b0At48 (b0_), b1At48 (b1_), b2At48 (b2_), a1At48 (a1_), a2At48 (a2_),
      b0 (b0_), b1 (b1_), b2 (b2_), a1 (a1_), a2 (a2_)
{
    // Recover the prototype (corner, Q and the high/band/low-pass gains) so
    // the filter can be re-derived for any sample rate.
    const double s = a1 + a2 + 1.0;
    const double d = a2 - a1 + 1.0;
    const double k = std::sqrt (s / d);
    q = k / ((2.0 - 2.0 * a2) / d);
    omega = std::atan (k);
    vl = (b0 + b1 + b2) / s;
    vh = (b0 - b1 + b2) / d;
    vb = (b0 - b2) / (1.0 - a2);
}

void SecondOrderIIRFilter::prepare (double sampleRate, int channels)
{
    numChannels = juce::jmax (0, channels);
    z1.assign ((size_t) numChannels, 0.0);
    z2.assign ((size_t) numChannels, 0.0);

    if (std::abs (sampleRate - 48000.0) <= 48000.0 * std::ldexp (1.0, -52))
    {
        b0 = b0At48; b1 = b1At48; b2 = b2At48; a1 = a1At48; a2 = a2At48;
        return;
    }

    const double k = std::tan (omega * 48000.0 / sampleRate);
    const double kk = k * k;
    const double a0 = 1.0 + k / q + kk;
    b0 = (vh + vb * k / q + vl * kk) / a0;
    b1 = 2.0 * (vl * kk - vh) / a0;
    b2 = (vh - vb * k / q + vl * kk) / a0;
    a1 = 2.0 * (kk - 1.0) / a0;
    a2 = (1.0 - k / q + kk) / a0;
}

void SecondOrderIIRFilter::processBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = juce::jmin (buffer.getNumChannels(), numChannels);
    const int n = buffer.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        double s1 = z1[(size_t) c], s2 = z2[(size_t) c];
        for (int i = 0; i < n; ++i)
        {
            const double w = (double) data[i] - a1 * s1 - a2 * s2;
            double y = b0 * w + b1 * s1 + b2 * s2;
            if (y >= -1.0e-8 && y <= 1.0e-8)
                y = 0.0; // keeps decaying tails out of denormal range
            s2 = s1;
            s1 = w;
            data[i] = (float) y;
        }
        z1[(size_t) c] = s1;
        z2[(size_t) c] = s2;
    }
}

void SecondOrderIIRFilter::resetState() noexcept
{
    std::fill (z1.begin(), z1.end(), 0.0);
    std::fill (z2.begin(), z2.end(), 0.0);
}

double SecondOrderIIRFilter::magnitudeDb (double hz, double sampleRate) const noexcept
{
    const auto z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / sampleRate);
    const auto num = b0 + b1 * z + b2 * z * z;
    const auto den = 1.0 + a1 * z + a2 * z * z;
    return 20.0 * std::log10 (std::abs (num / den));
}

} // namespace sorvel::dsp
