#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace librarian
{

struct ConcatOptions
{
    std::optional<double> sampleRate;   ///< unset: the first source's rate
    std::optional<int> channels;        ///< unset: the largest source channel count
    std::optional<int> bitDepth;        ///< unset: the sources' common depth, or 32 when they differ
    int blockSize = 8192;               ///< clamped to 256 .. 1048576
    int ditherSeed = 0;
    juce::StringPairArray metadata;     ///< pairs for the writer; its cue pairs are replaced
    bool boundaryCues = true;           ///< one cue point where each source begins
    std::shared_ptr<std::atomic<bool>> cancelFlag;
};

struct ConcatResult
{
    bool ok = false;
    juce::String error;
    juce::File file;
    double sampleRate = 0.0;
    int channels = 0;
    int bitDepth = 0;
    juce::int64 totalFrames = 0;
    std::vector<juce::int64> framesPerSource;
};

/** The frames a source contributes at the target rate: its own count at an
    equal rate, else the ceiling of frames × target / source; 0 for an empty
    source or a rate of 0 or less. */
juce::int64 expectedOutputFrames (juce::int64 sourceFrames, double sourceRate, double targetRate);

/** Writes the sources one after the other into one new WAV file at one rate
    and channel count: resampled with a windowed-sinc interpolator and cut to
    exactly expectedOutputFrames each (so seams fall on known frames), with
    seeded triangular dither when the depth drops. The file arrives complete
    through a staging sibling or not at all. Any thread but the audio thread;
    the cancel flag is polled before every block and before the commit. */
ConcatResult concatenateSources (const std::vector<juce::File>& sources, const juce::File& destination, const ConcatOptions& options);

} // namespace librarian
