#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <vector>

namespace sorvel::library
{

/** The mono excerpt a tagger hears. */
struct TaggingExcerpt
{
    bool ok = false;
    bool cancelled = false;          ///< the stop check fired while reading
    std::vector<float> samples;      ///< mono, at sampleRate
    double sampleRate = 48000.0;
    juce::String error;
};

/** Decodes the middle ten seconds of a file (the whole file when shorter) in
    blocks of 8192 frames, mixes the channels to mono (their mean) and
    converts to 48000 Hz when the file's rate differs. shouldStop is asked
    before every block. Errors: "reader_open_failed", "structural_zero (…)",
    "read_failed (at sample …)", "resample_failed". Any thread. */
TaggingExcerpt decodeTaggingExcerpt (const juce::File& file, const std::function<bool()>& shouldStop);

} // namespace sorvel::library
