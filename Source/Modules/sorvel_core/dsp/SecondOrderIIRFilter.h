#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace sorvel::dsp
{

/** A multichannel biquad (direct form II, double precision) whose
    coefficients are given for 48 kHz. For any other rate they are re-derived
    from the analog prototype the 48 kHz set implies, because the K-weighting
    of a loudness measurement is published for 48 kHz only. */
class SecondOrderIIRFilter
{
public:
    SecondOrderIIRFilter (double b0, double b1, double b2, double a1, double a2);
    virtual ~SecondOrderIIRFilter() = default;

    /** Sizes the state for numChannels (zeroed) and computes the coefficients
        for sampleRate. Called off the audio thread; may allocate. */
    virtual void prepare (double sampleRate, int numChannels);

    /** Filters the prepared channels of buffer in place; allocates nothing. */
    void processBuffer (juce::AudioBuffer<float>& buffer) noexcept;

    /** Zeroes the state of every channel without reallocating. */
    void resetState() noexcept;

    /** Frees nothing today; kept so an owner can drop heavier state later. */
    virtual void release() {}

    double getQ() const noexcept  { return q; }
    double getVH() const noexcept { return vh; }
    double getVB() const noexcept { return vb; }
    double getVL() const noexcept { return vl; }

    /** The magnitude response in dB of the prepared coefficients at frequency
        hz for sampleRate (used by the tests and diagnostics). */
    double magnitudeDb (double hz, double sampleRate) const noexcept;

private:
    double b0At48, b1At48, b2At48, a1At48, a2At48;
    double b0, b1, b2, a1, a2;
    double q = 0.0, vh = 0.0, vb = 0.0, vl = 0.0, omega = 0.0;
    int numChannels = 0;
    std::vector<double> z1, z2;
};

} // namespace sorvel::dsp
