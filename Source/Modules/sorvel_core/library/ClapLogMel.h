#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** The log-mel spectrogram a CLAP audio encoder takes: 1001 frames of 64
    bands in dB, frame-major (frame m, band b at m * 64 + b). */
struct ClapLogMel
{
    juce::int32 numFrames = 1001;
    juce::int32 numMels = 64;
    std::vector<float> data;
};

/** Slaney mel scale: linear below 1000 Hz (mel 15), logarithmic above. */
double hz_to_mel (double hz);
double mel_to_hz (double mel);

/** 64 triangular, area-normalised Slaney filters from 50 Hz to 14000 Hz over
    the 513 bins of a 1024-point FFT at 48 kHz, band-major (band b, bin k at
    b * 513 + k). Built once per process on first use; read-only after. */
const std::vector<float>& slaneyMelFilterbank();

/** Log-mel of ten seconds of mono 48 kHz audio: shorter input is repeated to
    fill the window, longer input cut; reflected centre padding, periodic Hann
    window, hop 480, power floored at 1e-10 (-100 dB). Never fails: null or
    empty input gives -100 everywhere, and non-finite samples count as 0, so
    the output is always finite. Any thread. */
ClapLogMel computeClapLogMel (const float* samples, juce::int32 count);

} // namespace sorvel::library
