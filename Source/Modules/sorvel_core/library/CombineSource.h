#pragma once

#include <juce_core/juce_core.h>

/** What a combine of several library files into one derived file works
    from: the resolved sources in output order and the common format of the
    output. The combine controller fills them; the provenance builders write
    them into the derived file. */
namespace sorvel::library
{

/** One resolved source of a combine. */
struct CombineSource
{
    juce::int64 fileId = 0;        ///< audio_files id
    juce::File file;               ///< the file on disk (the row's full path)
    juce::String relativePath;     ///< below its root, "/" separators
    juce::String contentHash;      ///< SHA-256 of the file's bytes, lower-case hex, taken at combine time
};

/** The common format of a combine's output. */
struct CombineSpec
{
    double sampleRate = 0.0;       ///< the first source's rate
    int channels = 1;              ///< the largest source channel count, at least 1
    int bitDepth = 32;             ///< the sources' common depth, else 32
    juce::String format { "wav" };
    juce::String sourceHash;       ///< SHA-256 of the combine manifest: same files, format and order give the same digest
};

} // namespace sorvel::library
