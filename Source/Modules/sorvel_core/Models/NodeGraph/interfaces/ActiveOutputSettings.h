#pragma once

#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

#include <juce_core/juce_core.h>

#include <cstdint>

namespace sorvel
{

/** What a render pipeline reads of the active Output node before it renders.
    The default value (nodeId 0) means that there is no active output. */
struct ActiveOutputSettings
{
    uint32_t nodeId = 0;
    juce::String displayName;
    int32_t outputChannels = 0;        ///< never below 0
    int32_t bitDepth = 0;              ///< 16, 24 or 32; 0: the source's depth
    double sampleRate = 0.0;           ///< 0: the source's rate
    bool isLossyFormat = false;        ///< Ogg Vorbis or MP3
    int32_t lossyQuality = 0;          ///< MP3 kbit/s with an explicit bitrate, else 0 … 100
    juce::String fileExtension;        ///< "wav", "aiff", "flac", "ogg" or "mp3"
    juce::String filenameTemplate;
    SorvelNodes::RenderSettings renderSettings;

    /** The tables that turn the settings' option indices into numbers and
        extensions; an index outside a table gives its fallback (0 or "wav"). */
    static double sampleRateForIndex (int index) noexcept;
    static int32_t bitDepthForIndex (int index) noexcept;
    static juce::String extensionForIndex (int index);
};

/** What the channel-count resolution of a render needs to know of one node.
    A node gets at most one of the seven kind flags (converter, summing,
    panner, band splitter, channel splitter, channel mixer, output). */
struct NodeChannelTraits
{
    bool isChannelConverter = false;
    bool isSummingNode = false;
    bool isPanner = false;
    int32_t pannerStateVersion = 0;
    int32_t pannerOutputChannels = 0;
    bool isBandSplitter = false;
    bool isChannelMixer = false;
    bool isChannelSplitter = false;
    bool isOutputNode = false;
    bool isInputNode = false;
    bool isAudioNode = false;
    int32_t converterOutputChannels = 0;
    int32_t minimumOutputChannels = 0;
    int32_t inputChannels = 0;
    bool coreHasFixedOutputChannels = false;
    int32_t coreOutputChannels = 0;
    int32_t coreMinimumOutputChannels = 0;
};

/** The identity of a graph state for render caches and render records:
    audible changes move the hash, edits of decorative nodes do not. */
struct GraphFingerprint
{
    uint64_t hash = 0;
    int32_t nodeCount = 0;
    int32_t connectionCount = 0;
};

} // namespace sorvel
