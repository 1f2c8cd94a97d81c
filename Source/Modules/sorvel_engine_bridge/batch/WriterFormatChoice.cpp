#include "WriterFormatChoice.h"

#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace sorvel
{

namespace
{
    /** The encoder's option index of a constant MP3 bit rate; 20 for rates the table lacks. */
    int writerChoiceMp3BitrateIndex (int kbps) noexcept
    {
        switch (kbps)
        {
            case 32:  return 10;
            case 40:  return 11;
            case 48:  return 12;
            case 56:  return 13;
            case 64:  return 14;
            case 80:  return 15;
            case 96:  return 16;
            case 112: return 17;
            case 128: return 18;
            case 160: return 19;
            case 224: return 21;
            case 256: return 22;
            case 320: return 23;
            default:  return 20;
        }
    }
}

juce::String writerFormatExtensionName (SorvelNodes::RenderSettings::FileFormat format)
{
    using F = SorvelNodes::RenderSettings::FileFormat;
    switch (format)
    {
        case F::AIFF: return "aiff";
        case F::FLAC: return "flac";
        case F::OGG:  return "ogg";
        case F::MP3:  return "mp3";
        case F::WAV:
        default:      return "wav";
    }
}

WriterFormatChoice chooseWriterFormat (const SorvelNodes::RenderSettings& settings, int bitDepth)
{
    using F = SorvelNodes::RenderSettings::FileFormat;
    const auto name = writerFormatExtensionName (settings.fileFormat);

    WriterFormatChoice choice;
    choice.format = findAudioFormatForFile (name);
    choice.formatName = name.toUpperCase();
    choice.bitDepth = bitDepth;

    if (settings.fileFormat == F::OGG)
    {
        choice.bitDepth = 16;
        choice.qualityOptionIndex = (int) (juce::jlimit (0.0f, 1.0f, settings.encodingQuality) * 10.0f);
    }
    else if (settings.fileFormat == F::MP3)
    {
        choice.bitDepth = 16;
        choice.qualityOptionIndex = settings.hasExplicitMp3Bitrate
                                        ? writerChoiceMp3BitrateIndex (settings.mp3Bitrate)
                                        : (int) ((1.0f - juce::jlimit (0.0f, 1.0f, settings.encodingQuality)) * 9.0f);
    }
    return choice;
}

} // namespace sorvel
