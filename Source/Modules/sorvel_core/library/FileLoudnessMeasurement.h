#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace sorvel::library
{

/** What one file measured: on success the three levels (floored), otherwise
    an error text and the starting values, which are never stored. */
struct FileMeasurement
{
    bool ok = false;
    bool cancelled = false;         ///< the stop check fired before the file was read to the end
    double lufsIntegrated = -70.0;  ///< BS.1770 gated integrated loudness, floored at -70
    double truePeakDbfs = -120.0;   ///< 4x oversampled true peak, floored at -120
    double rmsDbfs = -120.0;        ///< RMS over all channels and samples, floored at -120
    juce::String error;
};

/** Reads the whole file once in blocks of 8192 frames and measures integrated
    loudness, true peak and RMS level from the same blocks. shouldStop is asked
    before every block; when it answers true the result is only "cancelled".
    Errors: "reader_open_failed", "structural_zero (len=… ch=… sr=…)",
    "read_failed (at sample …)", "non_finite_metric". Any thread. */
FileMeasurement measureFileLoudness (const juce::File& file, const std::function<bool()>& shouldStop);

} // namespace sorvel::library
