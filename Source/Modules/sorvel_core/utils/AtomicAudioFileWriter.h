#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel
{

/** Writes one rendered audio file so that the destination is either the old
    file, untouched, or the complete new one. The encoder writes into a staging
    sibling "<name>.part-<8 hex>" (created exclusively, never over an existing
    file) guarded by a flock'ed "<staging>.lock" sidecar that the orphaned-file
    sweeper recognises; commit() flushes it, checks the folder and the disk
    space and renames it over the destination in one rename(2). A writer
    destroyed without a successful commit removes everything it created.

    One writer belongs to one render job and is used from one thread at a time,
    never the audio thread. Movable (the moved-from writer owns nothing), not
    copyable. */
class AtomicAudioFileWriter
{
public:
    enum class SampleFormat { integral, floatingPoint };

    struct Options
    {
        juce::File destination;
        /** Canonical folder an earlier security check approved; empty: no guard. */
        juce::String expectedOutputDirectory;
        juce::AudioFormat* format = nullptr;    ///< not owned
        double sampleRate = 0.0;
        int numChannels = 0;
        int bitsPerSample = 24;
        juce::StringPairArray metadata;
        int qualityOptionIndex = 0;
        /** Forces integer or float samples; a combination the encoder cannot
            store (32-bit integer WAV, say) is refused rather than changed. */
        std::optional<SampleFormat> sampleFormat;
        /** Written into the sidecar so the sweeper can judge a stale render. */
        juce::int64 maxRenderDurationMs = 24LL * 60 * 60 * 1000;
    };

    /** Opens the writer; a refusal is recorded (getError), never thrown. */
    explicit AtomicAudioFileWriter (Options options);
    ~AtomicAudioFileWriter();
    AtomicAudioFileWriter (AtomicAudioFileWriter&&) noexcept;
    AtomicAudioFileWriter& operator= (AtomicAudioFileWriter&&) noexcept;

    /** True while the encoder exists and the file is not committed. */
    bool isOpen() const noexcept;
    /** Why the writer is not open; empty while it is. */
    juce::String getError() const;
    /** The encoder to write samples to while open; null otherwise. */
    juce::AudioFormatWriter* getWriter() const noexcept;
    /** The staging file while it exists (tests and diagnostics). */
    juce::File getStagingFile() const;

    /** Finishes the encoder and publishes the file. Call at most once. */
    juce::Result commit();

    /** The folder guard: false (with error set) when destination's canonical
        folder is not exactly expectedFolder. An empty expectedFolder passes. */
    static bool checkOutputDirectoryUnchanged (const juce::File& destination, const juce::String& expectedFolder, juce::String& error);

    /** Writes a small text file (CR LF line ends, no byte-order mark) through a
        ".bsc-<12 hex>.tmp" sibling and an atomic replace. */
    static bool writeTextFileAtomically (const juce::File& target, const juce::String& text);

    //==============================================================================
    // One-shot form for callers that have all their frames at hand.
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

    /** Writes destination through a writer of the format its extension names
        (a writer-capable one); an exception or false from writeFrames abandons
        the file. */
    static juce::Result write (const juce::File& destination, const Format& format, const WriteFrames& writeFrames);

    /** The staging name prefix of destination ("<name>.part-"), for sweepers and tests. */
    static juce::String stagingPrefixFor (const juce::File& destination);

private:
    struct State;
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (AtomicAudioFileWriter)
};

} // namespace sorvel
