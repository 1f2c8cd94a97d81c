#include "RenderSettings.h"

#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace SorvelNodes
{
namespace
{
using SR = RenderSettings::SampleRateOption;
using BD = RenderSettings::BitDepthOption;
using FF = RenderSettings::FileFormat;
using CC = RenderSettings::ChannelCountOption;

const char* const fileFormatNames[] = { "wav", "aiff", "flac", "ogg", "mp3" };
const char* const normalizationNames[] = { "none", "peak", "rms", "lufs" };
const char* const channelCountNames[] = { "graph", "same", "mono", "stereo" };

bool boolOr (const juce::ValueTree& tree, const char* key, bool fallback)
{
    return tree.hasProperty (key) ? (bool) tree.getProperty (key) : fallback;
}

// The characters whose presence in an older tree's pattern means it was written as a regular expression.
bool looksLikeRegex (const juce::String& pattern)
{
    return pattern.containsAnyOf ("\\[](){}+*?^$|");
}
} // namespace

juce::String RenderSettings::sampleRateOptionToString (SampleRateOption option)
{
    switch (option)
    {
        case SR::Rate_22050:  return "22050";
        case SR::Rate_44100:  return "44100";
        case SR::Rate_48000:  return "48000";
        case SR::Rate_88200:  return "88200";
        case SR::Rate_96000:  return "96000";
        case SR::Rate_192000: return "192000";
        case SR::SameAsSource:
        default:              return "same";
    }
}

RenderSettings::SampleRateOption RenderSettings::sampleRateOptionFromString (const juce::String& text)
{
    if (text == "22050")  return SR::Rate_22050;
    if (text == "44100")  return SR::Rate_44100;
    if (text == "48000")  return SR::Rate_48000;
    if (text == "88200")  return SR::Rate_88200;
    if (text == "96000")  return SR::Rate_96000;
    if (text == "192000") return SR::Rate_192000;
    return SR::SameAsSource;
}

juce::String RenderSettings::bitDepthOptionToString (BitDepthOption option)
{
    switch (option)
    {
        case BD::Depth_16:      return "16";
        case BD::Depth_24:      return "24";
        case BD::Depth_32Float: return "32float";
        case BD::SameAsSource:
        default:                return "same";
    }
}

RenderSettings::BitDepthOption RenderSettings::bitDepthOptionFromString (const juce::String& text)
{
    if (text == "16")      return BD::Depth_16;
    if (text == "24")      return BD::Depth_24;
    if (text == "32float") return BD::Depth_32Float;
    return BD::SameAsSource;
}

double RenderSettings::sampleRateOptionToHz (SampleRateOption option) noexcept
{
    switch (option)
    {
        case SR::Rate_22050:  return 22050.0;
        case SR::Rate_44100:  return 44100.0;
        case SR::Rate_48000:  return 48000.0;
        case SR::Rate_88200:  return 88200.0;
        case SR::Rate_96000:  return 96000.0;
        case SR::Rate_192000: return 192000.0;
        case SR::SameAsSource:
        default:              return 0.0;
    }
}

void RenderSettings::sanitise()
{
    if (sampleRate != SR::SameAsSource)
    {
        hasLastExplicitSampleRate = true;
        lastExplicitSampleRate = sampleRate;
    }
    else if (! hasLastExplicitSampleRate)
    {
        lastExplicitSampleRate = SR::Rate_44100;
    }

    if (bitDepth != BD::SameAsSource)
    {
        hasLastExplicitBitDepth = true;
        lastExplicitBitDepth = bitDepth;
    }
    else if (! hasLastExplicitBitDepth)
    {
        lastExplicitBitDepth = BD::Depth_24;
    }

    if (! preserveOriginalFormat)
        lastExplicitDitheringState = enableDithering;

    tailLengthSeconds = std::isfinite (tailLengthSeconds) ? juce::jlimit (0.0, maxTailSeconds, tailLengthSeconds) : 0.0;
}

juce::ValueTree RenderSettings::saveToValueTree() const
{
    juce::ValueTree t ("RenderSettings");
    const auto format = (int) fileFormat;

    t.setProperty ("sampleRate", sampleRateOptionToString (sampleRate), nullptr);
    t.setProperty ("bitDepth", bitDepthOptionToString (bitDepth), nullptr);
    t.setProperty ("fileFormat", format >= 0 && format < 5 ? fileFormatNames[format] : "", nullptr);
    t.setProperty ("preserveOriginalFormat", preserveOriginalFormat, nullptr);
    t.setProperty ("hasLastExplicitSampleRate", hasLastExplicitSampleRate, nullptr);

    if (hasLastExplicitSampleRate)
        t.setProperty ("lastExplicitSampleRate", sampleRateOptionToString (lastExplicitSampleRate), nullptr);

    t.setProperty ("hasLastExplicitBitDepth", hasLastExplicitBitDepth, nullptr);

    if (hasLastExplicitBitDepth)
        t.setProperty ("lastExplicitBitDepth", bitDepthOptionToString (lastExplicitBitDepth), nullptr);

    t.setProperty ("lastExplicitDitheringState", lastExplicitDitheringState, nullptr);
    t.setProperty ("enableDithering", enableDithering, nullptr);
    t.setProperty ("normalizationType", normalizationType >= 0 && normalizationType < 4 ? normalizationNames[normalizationType] : "", nullptr);
    t.setProperty ("targetLoudness", targetLoudness, nullptr);
    t.setProperty ("pathTemplate", pathTemplate, nullptr);
    t.setProperty ("filenameTemplate", filenameTemplate, nullptr);
    t.setProperty ("overwriteSource", overwriteSource, nullptr);
    t.setProperty ("regexPattern", regexPattern, nullptr);
    t.setProperty ("regexReplacement", regexReplacement, nullptr);
    t.setProperty ("useRegex", useRegex, nullptr);
    t.setProperty ("customMetadata", customMetadata, nullptr);
    t.setProperty ("preserveSourceMetadata", preserveSourceMetadata, nullptr);
    t.setProperty ("addProcessingInfo", addProcessingInfo, nullptr);
    t.setProperty ("writeMetadataFiles", writeMetadataFiles, nullptr);
    t.setProperty ("preserveSpaces", preserveSpaces, nullptr);
    t.setProperty ("enableTailRendering", enableTailRendering, nullptr);
    t.setProperty ("tailLengthSeconds", tailLengthSeconds, nullptr);

    const auto channels = (int) channelCount;
    t.setProperty ("channelCount", channels >= 0 && channels < 4 ? channelCountNames[channels] : "graph", nullptr);
    return t;
}

void RenderSettings::loadFromValueTree (const juce::ValueTree& t)
{
    if (! t.hasType ("RenderSettings"))
        return;

    sampleRate = sampleRateOptionFromString (t.getProperty ("sampleRate").toString());
    bitDepth = bitDepthOptionFromString (t.getProperty ("bitDepth").toString());

    // Compared exactly: a spelling this version does not write keeps the format.
    if (t.hasProperty ("fileFormat"))
    {
        const auto text = t.getProperty ("fileFormat").toString();

        for (int i = 0; i < 5; ++i)
            if (text == fileFormatNames[i])
                fileFormat = (FF) i;

        if (text == "aac" || text == "m4a")
            fileFormat = FF::WAV;
    }

    preserveOriginalFormat = boolOr (t, "preserveOriginalFormat", false);

    hasLastExplicitSampleRate = boolOr (t, "hasLastExplicitSampleRate", sampleRate != SR::SameAsSource);

    if (t.hasProperty ("lastExplicitSampleRate"))
        lastExplicitSampleRate = sampleRateOptionFromString (t.getProperty ("lastExplicitSampleRate").toString());
    else
        lastExplicitSampleRate = hasLastExplicitSampleRate && sampleRate != SR::SameAsSource ? sampleRate : SR::Rate_44100;

    if (! hasLastExplicitSampleRate && sampleRate != SR::SameAsSource)
    {
        hasLastExplicitSampleRate = true;
        lastExplicitSampleRate = sampleRate;
    }

    hasLastExplicitBitDepth = boolOr (t, "hasLastExplicitBitDepth", bitDepth != BD::SameAsSource);

    if (t.hasProperty ("lastExplicitBitDepth"))
        lastExplicitBitDepth = bitDepthOptionFromString (t.getProperty ("lastExplicitBitDepth").toString());
    else
        lastExplicitBitDepth = hasLastExplicitBitDepth && bitDepth != BD::SameAsSource ? bitDepth : BD::Depth_24;

    if (! hasLastExplicitBitDepth && bitDepth != BD::SameAsSource)
    {
        hasLastExplicitBitDepth = true;
        lastExplicitBitDepth = bitDepth;
    }

    lastExplicitDitheringState = t.hasProperty ("lastExplicitDitheringState")
                                   ? (int) t.getProperty ("lastExplicitDitheringState") != 0
                                   : boolOr (t, "enableDithering", true);
    enableDithering = boolOr (t, "enableDithering", false);

    if (t.hasProperty ("normalizationType"))
    {
        const auto& value = t.getProperty ("normalizationType");

        if (value.isInt() || value.isInt64())
        {
            normalizationType = (int) value;
        }
        else
        {
            const auto text = value.toString().toLowerCase();

            for (int i = 0; i < 4; ++i)
                if (text == normalizationNames[i])
                    normalizationType = i;
        }
    }

    targetLoudness = (float) t.getProperty ("targetLoudness", 0.0);
    pathTemplate = t.getProperty ("pathTemplate").toString();
    filenameTemplate = t.getProperty ("filenameTemplate").toString();
    regexPattern = t.getProperty ("regexPattern").toString();
    regexReplacement = t.getProperty ("regexReplacement").toString();
    overwriteSource = boolOr (t, "overwriteSource", false);
    useRegex = boolOr (t, "useRegex", regexPattern.isNotEmpty() && looksLikeRegex (regexPattern));
    customMetadata = t.getProperty ("customMetadata").toString();
    preserveSourceMetadata = boolOr (t, "preserveSourceMetadata", true);
    addProcessingInfo = boolOr (t, "addProcessingInfo", true);
    writeMetadataFiles = boolOr (t, "writeMetadataFiles", false);
    preserveSpaces = boolOr (t, "preserveSpaces", false);
    enableTailRendering = boolOr (t, "enableTailRendering", false);

    const double tail = (double) t.getProperty ("tailLengthSeconds", 5.0);
    tailLengthSeconds = std::isfinite (tail) ? juce::jlimit (0.0, maxTailSeconds, tail) : 5.0;

    const auto channels = t.getProperty ("channelCount").toString().trim().toLowerCase();
    channelCount = channels == "mono" ? CC::Mono : channels == "stereo" ? CC::Stereo
                 : channels == "same" ? CC::SameAsSource : CC::GraphDefined;
}

int RenderSettings::resolveDitherBitDepth (int sourceBitDepth) const noexcept
{
    if (preserveOriginalFormat && sourceBitDepth > 0)
        return sourceBitDepth;

    switch (bitDepth)
    {
        case BD::Depth_16:      return 16;
        case BD::Depth_24:      return 24;
        case BD::Depth_32Float: return 32;
        case BD::SameAsSource:
        default:                return sourceBitDepth > 0 ? sourceBitDepth : 32;
    }
}

ResolvedOutputFormat RenderSettings::resolveSourceFormat (const juce::File& source, int graphChannels) const
{
    int channels = graphChannels > 0 ? graphChannels : 2;
    int bits = 16;
    double rate = 44100.0, sourceDuration = 0.0;

    if (source.existsAsFile())
    {
        if (auto reader = sorvel::createReaderForFile (source))
        {
            if (reader->sampleRate > 0.0)
            {
                rate = reader->sampleRate;
                sourceDuration = (double) reader->lengthInSamples / rate;
            }

            if (reader->bitsPerSample != 0)
                bits = (int) reader->bitsPerSample;

            if (reader->numChannels != 0)
                channels = (int) reader->numChannels;
        }
    }

    ResolvedOutputFormat result;
    result.sampleRate = preserveOriginalFormat && rate > 0.0 ? rate
                      : (sampleRate == SR::SameAsSource ? rate : sampleRateOptionToHz (sampleRate));

    if (preserveOriginalFormat && bits > 0)
        result.bitDepth = bits;
    else
        result.bitDepth = bitDepth == BD::Depth_16 ? 16 : bitDepth == BD::Depth_24 ? 24 : bitDepth == BD::Depth_32Float ? 32 : bits;

    switch (channelCount)
    {
        case CC::Mono:         result.numChannels = 1; break;
        case CC::Stereo:       result.numChannels = 2; break;
        case CC::SameAsSource: result.numChannels = channels; break;
        case CC::GraphDefined:
        default:               result.numChannels = graphChannels > 0 ? graphChannels : channels; break;
    }

    result.durationSeconds = sourceDuration + (enableTailRendering ? tailLengthSeconds : 0.0);
    return result;
}

} // namespace SorvelNodes
