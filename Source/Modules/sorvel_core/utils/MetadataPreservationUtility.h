#pragma once

#include "LoudnessMeasurement.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <optional>

namespace SorvelNodes { struct RenderSettings; }

namespace sorvel
{

/**
    The text metadata of rendered files: which program wrote them and when,
    how they were processed, the source file's own metadata and the user's
    key=value lines, plus one JSON block ("SMTD", signature
    "SorvelMetadataV1") that carries a copy of every pair, so the program's
    own "SORVEL_" keys survive other programs editing the file's INFO items.

    Pairs are case-insensitive juce::StringPairArrays. Stateless: every
    function is reentrant and may run on any thread but the audio thread.
    Failures are reported by the result only (false or an empty list).
*/
class MetadataPreservationUtility
{
public:
    static constexpr const char* embeddedBlockKey = "SMTD";
    static constexpr const char* embeddedBlockSignature = "SorvelMetadataV1";
    static constexpr const char* softwareKey = "ISFT";
    static constexpr const char* dateCreatedKey = "ICRD";
    static constexpr const char* softwareName = "Sorvel Audio Processor";
    static constexpr const char* ownKeyPrefix = "SORVEL_";
    static constexpr const char* readerSourceKey = "MetaDataSource";

    /** The pairs to hand to the writer of a new output: software, creation
        date, the source's pairs (when includeSourceMetadata and the file
        exists), processing keys and custom lines as settings ask, packed. */
    static juce::StringPairArray collectMetadataForWriter (const juce::File& sourceFile,
                                                           const SorvelNodes::RenderSettings& settings,
                                                           bool includeSourceMetadata);

    /** Writes the source's pairs, processing keys and custom lines (as the
        settings ask) into the already rendered target. Nothing to write: true. */
    static bool applyMetadata (const juce::File& sourceFile, const juce::File& targetFile,
                               const SorvelNodes::RenderSettings& settings);

    /** The file's pairs with the embedded block applied and the "SMTD" key hidden. */
    static juce::StringPairArray readMetadata (const juce::File& file);

    /** The six "SORVEL_" processing keys; the clock is read once. */
    static juce::StringPairArray buildProcessingInfo (const SorvelNodes::RenderSettings& settings);

    /** The template with {filename}, {date}, {format} … replaced; other braces stay. */
    static juce::String expandCustomMetadataTemplate (const juce::String& templateText, const juce::File& sourceFile,
                                                      const SorvelNodes::RenderSettings& settings);

    /** The pairs of key=value lines; blank, "#" and malformed lines are skipped. */
    static juce::StringPairArray parseCustomMetadataLines (const juce::String& text);

    /** parseCustomMetadataLines of the expanded template; empty for an empty template. */
    static juce::StringPairArray buildCustomMetadataPairs (const juce::String& templateText, const juce::File& sourceFile,
                                                           const SorvelNodes::RenderSettings& settings);

    /** Gives file exactly these pairs (packed, ISRC mended). The audio frames
        are copied unchanged into a uniquely named staging sibling that
        replaces the file with one rename; nothing else beside the file is
        touched. Lossy files (MP3, Ogg) are refused: decoding and encoding
        them again would lose quality; so are 32-bit integer WAVs, which the
        WAV writer could only store as float. False for a missing file, empty pairs,
        an unreadable or refused format or any failed step (the file is then
        unchanged). */
    static bool rewriteFileWithMetadata (const juce::File& file, const juce::StringPairArray& pairs);

    /** Merges newPairs over readMetadata of file (new values win) and
        rewrites it. Empty newPairs: true. */
    static bool appendMetadataToFile (const juce::File& file, const juce::StringPairArray& newPairs);

    /** Sets "SMTD" to a fresh block of the list, unless it already holds a
        valid one; a block of the older layout in "ISFT" gives back its
        software value first. */
    static void packEmbeddedMetadata (juce::StringPairArray& pairs);

    /** Reads a block: false for empty, malformed or foreign text, or one
        without data pairs (previousSoftware is still set when the signature
        matched). */
    static bool unpackEmbeddedMetadata (const juce::String& blockText, juce::StringPairArray& outPairs,
                                        juce::String& outPreviousSoftware);

    /** The block's JSON text (multi-line): signature, previous software value, data. */
    static juce::String encodeEmbeddedBlock (const juce::StringPairArray& pairs, const juce::String& previousSoftware);

    /** Copies source's "SORVEL_" pairs into target; overwrite false keeps target's own. */
    static void mergeSorvelKeys (juce::StringPairArray& target, const juce::StringPairArray& source, bool overwrite);

    /** Exactly 12 ASCII letters or digits. */
    static bool isValidIsrc (const juce::String& text);

    /** Empties the broadcast-wave ISRC when it (or, without one, the RIFF
        "ISRC" text) is not a valid code, so the WAV writer never makes one up. */
    static void sanitizeIsrcMetadata (juce::StringPairArray& writerMetadata);

    /** The capitalised name of the settings' output format ("WAV" for unknown values). */
    static juce::String formatName (const SorvelNodes::RenderSettings& settings);

    //==============================================================================
    // Loudness sidecar and tags of a finished output (MetadataPreservationUtility_Loudness.cpp)

    static constexpr int loudnessWindowSeconds = 30;
    static constexpr juce::int64 maxSidecarBytes = 1048576;

    /** Peak, RMS and integrated loudness (the BS.1770 meter through the
        channel layout, -70 below the absolute gate) over the first 30 s of
        file. The empty measurement when it cannot be read. */
    static LoudnessMeasurement analyzeRenderedFileLoudness (const juce::File& file);

    /** outputFile with its extension replaced by ".metadata.json". */
    static juce::File getSidecarPathFor (const juce::File& outputFile);

    /** Writes the one-line JSON sidecar beside outputFile through a temporary
        file and a rename; false on any failure. */
    static bool writeLoudnessSidecar (const juce::File& outputFile, const LoudnessMeasurement& measurement,
                                      const LoudnessSidecarInfo& info);

    /** The sidecar's figures, or nothing when it is missing, larger than
        1 MiB, malformed, of an unknown version or out of range. */
    static std::optional<LoudnessMeasurement> readLoudnessSidecar (const juce::File& outputFile);

    /** Adds the SORVEL_ loudness tags to a ".wav" output (any case); other
        formats are left alone and report true. */
    static bool embedLoudnessTagsIfWav (const juce::File& outputFile, const LoudnessMeasurement& measurement,
                                        const juce::String& presetName);
};

} // namespace sorvel
