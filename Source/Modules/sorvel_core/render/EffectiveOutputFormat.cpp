#include "EffectiveOutputFormat.h"

namespace sorvel
{

EffectiveFormat resolveEffectiveFormat (const SorvelNodes::RenderSettings& settings, double sourceRate, int sourceBitDepth,
                                        const juce::File& sourceFile)
{
    using RS = SorvelNodes::RenderSettings;

    EffectiveFormat f;
    const double rate = sourceRate > 0.0 ? sourceRate : 44100.0;
    const double chosenRate = RS::sampleRateOptionToHz (settings.sampleRate);
    f.sampleRate = (settings.preserveOriginalFormat || chosenRate <= 0.0) ? rate : chosenRate;

    f.bitDepth = sourceBitDepth > 0 ? sourceBitDepth : 32;
    if (! settings.preserveOriginalFormat)
    {
        switch (settings.bitDepth)
        {
            case RS::BitDepthOption::Depth_16:      f.bitDepth = 16; break;
            case RS::BitDepthOption::Depth_24:      f.bitDepth = 24; break;
            case RS::BitDepthOption::Depth_32Float: f.bitDepth = 32; break;
            case RS::BitDepthOption::SameAsSource:  break;
        }
    }

    juce::String extension;
    if (settings.preserveOriginalFormat)
        extension = sourceFile.getFileExtension();
    else
        switch (settings.fileFormat)
        {
            case RS::FileFormat::AIFF: extension = ".aiff"; break;
            case RS::FileFormat::FLAC: extension = ".flac"; break;
            case RS::FileFormat::OGG:  extension = ".ogg"; break;
            case RS::FileFormat::MP3:  extension = ".mp3"; break;
            case RS::FileFormat::WAV:  extension = ".wav"; break;
        }

    extension = extension.trim();
    if (extension.isEmpty())
        extension = ".wav";
    else if (! extension.startsWithChar ('.'))
        extension = "." + extension;
    f.extension = extension;

    f.formatName = extension.fromLastOccurrenceOf (".", false, false).toLowerCase();
    if (f.formatName.isEmpty())
        f.formatName = "wav";
    return f;
}

} // namespace sorvel
