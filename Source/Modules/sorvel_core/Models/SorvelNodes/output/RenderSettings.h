#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace SorvelNodes
{

/** Where resolveSourceFormat says a render goes: rate, depth, channels and length. */
struct ResolvedOutputFormat
{
    double sampleRate = 44100.0;
    int bitDepth = 16;
    int numChannels = 2;
    double durationSeconds = 0.0;   ///< the source's length plus the tail, when it is rendered
};

/**
    How the files of one output node are written: format, sample rate, bit
    depth, channels, loudness normalisation, tail, file and folder templates,
    rename rule and metadata options. A plain copyable value; the output node
    keeps one under its settings lock and hands out copies.

    Saved as a "RenderSettings" tree with text spellings ("44100", "24",
    "flac", "lufs", "stereo"); loading reads trees of older versions with the
    fall-backs each key documents.
*/
struct RenderSettings
{
    enum class FileFormat { WAV = 0, AIFF, FLAC, OGG, MP3 };
    enum class SampleRateOption { SameAsSource = 0, Rate_22050, Rate_44100, Rate_48000, Rate_88200, Rate_96000, Rate_192000 };
    enum class BitDepthOption { SameAsSource = 0, Depth_16, Depth_24, Depth_32Float };
    enum class ChannelCountOption { GraphDefined = 0, SameAsSource, Mono, Stereo };

    SampleRateOption sampleRate = SampleRateOption::SameAsSource;
    BitDepthOption bitDepth = BitDepthOption::SameAsSource;
    FileFormat fileFormat = FileFormat::WAV;
    bool preserveOriginalFormat = false;
    bool hasLastExplicitSampleRate = false;
    bool hasLastExplicitBitDepth = false;
    SampleRateOption lastExplicitSampleRate = SampleRateOption::Rate_44100;
    BitDepthOption lastExplicitBitDepth = BitDepthOption::Depth_24;
    bool lastExplicitDitheringState = true;
    bool enableDithering = true;
    uint32_t ditherSeed = 0;            ///< not saved: a command-line override
    int normalizationType = 0;          ///< 0 none, 1 peak, 2 RMS, 3 LUFS
    float targetLoudness = -14.0f;
    double tailLengthSeconds = 5.0;     ///< 0 … 300
    bool enableTailRendering = false;
    juce::String pathTemplate;
    juce::String filenameTemplate { "$filename" };
    bool overwriteSource = false;
    juce::String regexPattern, regexReplacement;
    bool useRegex = false;
    juce::String customMetadata;
    bool preserveSourceMetadata = true;
    bool addProcessingInfo = true;
    bool writeMetadataFiles = false;
    bool preserveSpaces = true;
    ChannelCountOption channelCount = ChannelCountOption::GraphDefined;
    float encodingQuality = 0.5f;       ///< not saved: a command-line override
    int mp3Bitrate = 192;               ///< not saved: a command-line override
    bool hasExplicitMp3Bitrate = false; ///< not saved: a command-line override

    static constexpr double maxTailSeconds = 300.0;

    /** Remembers explicit rate and depth choices, the dithering choice (while
        the original format is not kept) and clamps the tail to 0 … 300 s. */
    void sanitise();

    /** Appends nothing: returns a "RenderSettings" tree with every saved key. */
    juce::ValueTree saveToValueTree() const;

    /** Reads a "RenderSettings" tree over this record (any other tree changes
        nothing). Never fails: unknown spellings fall back key by key. */
    void loadFromValueTree (const juce::ValueTree& tree);

    /** The format a render of source would write, for graphChannels channels
        (≤ 0: unknown). A missing or unreadable file counts as 44100 Hz, 16 bits. */
    ResolvedOutputFormat resolveSourceFormat (const juce::File& source, int graphChannels) const;

    /** The dither target for a source of sourceBitDepth bits (≤ 0: unknown): 16, 24 or 32. */
    int resolveDitherBitDepth (int sourceBitDepth) const noexcept;

    static juce::String sampleRateOptionToString (SampleRateOption option);
    static SampleRateOption sampleRateOptionFromString (const juce::String& text);
    static juce::String bitDepthOptionToString (BitDepthOption option);
    static BitDepthOption bitDepthOptionFromString (const juce::String& text);

    /** Hz of an explicit option; 0 for SampleRateOption::SameAsSource. */
    static double sampleRateOptionToHz (SampleRateOption option) noexcept;
};

} // namespace SorvelNodes
