#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

namespace sorvel
{

/** Writes a rendered audio file so that the destination is either the old
    file, untouched, or the complete new one: the audio goes to a uniquely
    named sibling staging file ("<name>.part-<random>", created exclusively,
    never over an existing file), is flushed and fsync'ed, and then replaces
    the destination with one rename(2). Any failure deletes the staging file.
    Call off the audio thread. */
class AtomicAudioFileWriter
{
public:
    struct Format
    {
        double sampleRate = 48000.0;
        int numChannels = 2;
        int bitsPerSample = 24;
        juce::StringPairArray metadata;
        int qualityOptionIndex = 0; ///< kept for lossy formats, so a rewrite never drops their quality
    };

    /** Fills the writer; returns false to abandon the file. */
    using WriteFrames = std::function<bool (juce::AudioFormatWriter&)>;

    /** Writes destination through a staging sibling. The format comes from the
        destination's extension (a writer-capable one). */
    static juce::Result write (const juce::File& destination, const Format& format, const WriteFrames& writeFrames);

    /** The staging sibling name prefix of destination, for sweepers and tests. */
    static juce::String stagingPrefixFor (const juce::File& destination);
};

} // namespace sorvel
