#pragma once

#include <array>
#include <complex>

namespace SorvelNodes
{

/** Normalised b0, b1, b2, a1, a2 of one biquad section. */
using BiquadSection = std::array<float, 5>;

/** H(e^jω) of one section at a frequency, in double precision. */
std::complex<double> biquadResponseAt (const BiquadSection& section, double frequency, double sampleRate) noexcept;

/** The frequency of point i of count points spaced logarithmically from
    lowest to highest; a single point sits at their geometric mean. */
double logSpacedFrequency (int index, int count, double lowest, double highest) noexcept;

/** |H| of one section at count log-spaced frequencies into magnitudes. */
void computeBiquadMagnitudes (const BiquadSection& section, float* magnitudes, int count,
                              double lowest, double highest, double sampleRate) noexcept;

/**
    The sections a response display evaluates for one band, rebuilt only when
    the band's settings (or the display's sample rate) change, so redrawing a
    curve designs nothing. A plain record: the one thread that draws (the
    message thread) owns it; it never allocates.
*/
struct BandResponseCache
{
    /** What the sections were designed for. */
    struct Key
    {
        float frequency = 0.0f, gain = 0.0f, q = 0.0f;
        int type = -1, slope = -1;
        double sampleRate = 0.0;

        bool operator== (const Key& other) const noexcept
        {
            return frequency == other.frequency && gain == other.gain && q == other.q && type == other.type
                && slope == other.slope && sampleRate == other.sampleRate;
        }
    };

    /** Fills magnitudes with the band's |H| at count log-spaced points,
        redesigning first when key differs from the cached one. */
    void evaluate (const Key& key, float* magnitudes, int count, double lowest, double highest) noexcept;

    /** Forces the next evaluate to redesign. */
    void markForRebuild() noexcept { needsRebuild = true; }

    /** Sections designed since construction (a redraw on the same settings adds none). */
    int getRebuildCount() const noexcept { return rebuilds; }

private:
    void rebuild() noexcept;

    Key cached;
    bool needsRebuild = true;
    std::array<BiquadSection, 4> sections {};
    int numSections = 0;
    int rebuilds = 0;
};

} // namespace SorvelNodes
