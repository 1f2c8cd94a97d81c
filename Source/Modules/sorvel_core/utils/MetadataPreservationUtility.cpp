#include "MetadataPreservationUtility.h"

#include "AppIdentity.h"
#include "AtomicAudioFileWriter.h"
#include "JsonWriter.h"
#include "SharedAudioFormatManager.h"
#include "ValueTreeJsonCodec.h"
#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>

namespace sorvel
{

namespace
{
    using MetadataSettings = SorvelNodes::RenderSettings;

    const juce::String metadataIsrcLongKey (juce::WavAudioFormat::internationalStandardRecordingCode);

    bool metadataHasKey (const juce::StringPairArray& pairs, const juce::String& key)
    {
        return pairs.getAllKeys().contains (key, true);
    }

    void metadataSetAll (juce::StringPairArray& target, const juce::StringPairArray& source)
    {
        for (int i = 0; i < source.size(); ++i)
            target.set (source.getAllKeys()[i], source.getAllValues()[i]);
    }

    juce::String metadataSampleRateLabel (MetadataSettings::SampleRateOption option)
    {
        switch (option)
        {
            case MetadataSettings::SampleRateOption::SameAsSource: return "Source";
            case MetadataSettings::SampleRateOption::Rate_22050:   return "22.05kHz";
            case MetadataSettings::SampleRateOption::Rate_44100:   return "44.1kHz";
            case MetadataSettings::SampleRateOption::Rate_48000:   return "48kHz";
            case MetadataSettings::SampleRateOption::Rate_88200:   return "88.2kHz";
            case MetadataSettings::SampleRateOption::Rate_96000:   return "96kHz";
            case MetadataSettings::SampleRateOption::Rate_192000:  return "192kHz";
        }
        return "Other";
    }

    juce::String metadataBitDepthLabel (MetadataSettings::BitDepthOption option)
    {
        switch (option)
        {
            case MetadataSettings::BitDepthOption::SameAsSource:  return "Source";
            case MetadataSettings::BitDepthOption::Depth_16:      return "16bit";
            case MetadataSettings::BitDepthOption::Depth_24:      return "24bit";
            case MetadataSettings::BitDepthOption::Depth_32Float: return "32float";
        }
        return {};
    }
} // namespace

juce::String MetadataPreservationUtility::formatName (const SorvelNodes::RenderSettings& settings)
{
    switch (settings.fileFormat)
    {
        case MetadataSettings::FileFormat::AIFF: return "AIFF";
        case MetadataSettings::FileFormat::FLAC: return "FLAC";
        case MetadataSettings::FileFormat::OGG:  return "OGG";
        case MetadataSettings::FileFormat::MP3:  return "MP3";
        case MetadataSettings::FileFormat::WAV:  break;
    }
    return "WAV";
}

juce::StringPairArray MetadataPreservationUtility::collectMetadataForWriter (const juce::File& sourceFile,
                                                                             const SorvelNodes::RenderSettings& settings,
                                                                             bool includeSourceMetadata)
{
    juce::StringPairArray pairs (true);
    pairs.set (softwareKey, softwareName);
    pairs.set (dateCreatedKey, juce::Time::getCurrentTime().formatted ("%Y-%m-%d"));

    if (includeSourceMetadata && sourceFile.existsAsFile())
        metadataSetAll (pairs, readMetadata (sourceFile));

    if (settings.addProcessingInfo)
        metadataSetAll (pairs, buildProcessingInfo (settings));

    if (settings.customMetadata.isNotEmpty())
        metadataSetAll (pairs, buildCustomMetadataPairs (settings.customMetadata, sourceFile, settings));

    pairs.remove (readerSourceKey);
    packEmbeddedMetadata (pairs);
    return pairs;
}

bool MetadataPreservationUtility::applyMetadata (const juce::File& sourceFile, const juce::File& targetFile,
                                                 const SorvelNodes::RenderSettings& settings)
{
    juce::StringPairArray pairs (true);
    if (settings.preserveSourceMetadata)
        metadataSetAll (pairs, readMetadata (sourceFile));
    if (settings.addProcessingInfo)
        metadataSetAll (pairs, buildProcessingInfo (settings));
    if (settings.customMetadata.isNotEmpty())
        metadataSetAll (pairs, buildCustomMetadataPairs (settings.customMetadata, sourceFile, settings));

    if (pairs.size() == 0)
        return true;
    return rewriteFileWithMetadata (targetFile, pairs);
}

juce::StringPairArray MetadataPreservationUtility::readMetadata (const juce::File& file)
{
    juce::StringPairArray pairs (true);
    if (! file.existsAsFile())
        return pairs;

    auto reader = createReaderForFile (file);
    if (reader == nullptr)
        return pairs;

    const auto& raw = reader->metadataValues;
    for (int i = 0; i < raw.size(); ++i)
        if (raw.getAllKeys()[i].isNotEmpty() && raw.getAllValues()[i].isNotEmpty())
            pairs.set (raw.getAllKeys()[i], raw.getAllValues()[i]);

    juce::StringPairArray blockPairs (true), olderPairs (true);
    juce::String blockSoftware, olderSoftware;
    const bool blockOk = unpackEmbeddedMetadata (pairs[embeddedBlockKey], blockPairs, blockSoftware);
    const bool olderOk = unpackEmbeddedMetadata (pairs[softwareKey], olderPairs, olderSoftware);

    if (blockOk)
        for (int i = 0; i < blockPairs.size(); ++i)
            if (blockPairs.getAllKeys()[i].startsWith (ownKeyPrefix))
                pairs.set (blockPairs.getAllKeys()[i], blockPairs.getAllValues()[i]);

    if (olderOk)
        mergeSorvelKeys (pairs, olderPairs, ! blockOk);

    if (blockOk)
        pairs.remove (embeddedBlockKey);

    if (olderOk)
    {
        if (olderSoftware.isNotEmpty()) pairs.set (softwareKey, olderSoftware);
        else                            pairs.remove (softwareKey);
    }
    else if (blockOk && blockSoftware.isNotEmpty() && pairs[softwareKey].isEmpty())
    {
        pairs.set (softwareKey, blockSoftware);
    }
    return pairs;
}

juce::StringPairArray MetadataPreservationUtility::buildProcessingInfo (const SorvelNodes::RenderSettings& settings)
{
    const auto now = juce::Time::getCurrentTime();

    auto summary = "SR:" + metadataSampleRateLabel (settings.sampleRate);
    if (const auto depth = metadataBitDepthLabel (settings.bitDepth); depth.isNotEmpty())
        summary << " BD:" << depth;
    if (settings.enableDithering)
        summary << " Dithered";

    const auto target = juce::String (settings.targetLoudness, 1);
    switch (settings.normalizationType)
    {
        case 1: summary << " Normalized:Peak"; break;
        case 2: summary << " Normalized:RMS(" << target << "dB)"; break;
        case 3: summary << " Normalized:LUFS(" << target << ")"; break;
        default: break;
    }

    juce::StringPairArray pairs (true);
    pairs.set ("SORVEL_PROCESSED_DATE", now.formatted ("%Y-%m-%d"));
    pairs.set ("SORVEL_PROCESSED_TIME", now.formatted ("%H:%M:%S"));
    pairs.set ("SORVEL_PROCESSED_TIMESTAMP", juce::String (now.toMilliseconds()));
    pairs.set ("SORVEL_PROCESSOR", "Sorvel Audio Processor v1.0");
    pairs.set ("SORVEL_FORMAT", formatName (settings));
    pairs.set ("SORVEL_PROCESSING_INFO", summary);
    return pairs;
}

juce::String MetadataPreservationUtility::expandCustomMetadataTemplate (const juce::String& templateText,
                                                                        const juce::File& sourceFile,
                                                                        const SorvelNodes::RenderSettings& settings)
{
    const auto now = juce::Time::getCurrentTime();
    const std::pair<const char*, juce::String> tokens[] = {
        { "{filename}", sourceFile.getFileNameWithoutExtension() },
        { "{filename_full}", sourceFile.getFileName() },
        { "{filepath}", sourceFile.getFullPathName() },
        { "{directory}", sourceFile.getParentDirectory().getFileName() },
        { "{date}", now.formatted ("%Y-%m-%d") },
        { "{time}", now.formatted ("%H:%M:%S") },
        { "{datetime}", now.formatted ("%Y-%m-%d %H:%M:%S") },
        { "{timestamp}", juce::String (now.toMilliseconds()) },
        { "{format}", formatName (settings) },
        { "{processor}", getProductDisplayName() },
        { "{version}", "1.0" },
    };

    auto text = templateText;
    for (const auto& [token, value] : tokens)
        text = text.replace (token, value);
    return text;
}

juce::StringPairArray MetadataPreservationUtility::parseCustomMetadataLines (const juce::String& text)
{
    juce::StringPairArray pairs (true);
    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        const int equals = line.indexOfChar ('=');
        if (equals <= 0)
            continue;
        const auto key = line.substring (0, equals).trim();
        const auto value = line.substring (equals + 1).trim();
        if (key.isNotEmpty() && value.isNotEmpty())
            pairs.set (key, value);
    }
    return pairs;
}

juce::StringPairArray MetadataPreservationUtility::buildCustomMetadataPairs (const juce::String& templateText,
                                                                             const juce::File& sourceFile,
                                                                             const SorvelNodes::RenderSettings& settings)
{
    if (templateText.isEmpty())
        return juce::StringPairArray (true);
    return parseCustomMetadataLines (expandCustomMetadataTemplate (templateText, sourceFile, settings));
}

bool MetadataPreservationUtility::rewriteFileWithMetadata (const juce::File& file, const juce::StringPairArray& pairs)
{
    if (! file.existsAsFile() || pairs.size() == 0)
        return false;

    // Lossy formats cannot be rewritten without a second generation of loss
    // (and the original bit rate is not known), so they are refused.
    if (isLossyExtension (file.getFileExtension()) || findAudioFormatForFile (file.getFileExtension()) == nullptr)
        return false;

    auto reader = createReaderForFile (file);
    if (reader == nullptr)
        return false;

    // JUCE's WAV writer stores 32 bits only as float, which would round the
    // low bits of 32-bit integer frames: refused rather than altered.
    if (reader->bitsPerSample == 32 && ! reader->usesFloatingPointData
        && normaliseAudioExtension (file.getFileExtension()) == "wav")
        return false;

    juce::StringPairArray packed (pairs);
    packed.remove (readerSourceKey);
    packEmbeddedMetadata (packed);

    // Same rate, channels and sample width as the file: integer frames and
    // float frames pass through unchanged, so the audio is copied, not altered.
    AtomicAudioFileWriter::Format format;
    format.sampleRate = reader->sampleRate;
    format.numChannels = (int) reader->numChannels;
    format.bitsPerSample = (int) reader->bitsPerSample;
    format.metadata = packed;

    const auto result = AtomicAudioFileWriter::write (file, format, [&reader] (juce::AudioFormatWriter& writer)
    {
        return writer.writeFromAudioReader (*reader, 0, -1);
    });
    return result.wasOk();
}

bool MetadataPreservationUtility::appendMetadataToFile (const juce::File& file, const juce::StringPairArray& newPairs)
{
    if (newPairs.size() == 0)
        return true;
    auto merged = readMetadata (file);
    metadataSetAll (merged, newPairs);
    return rewriteFileWithMetadata (file, merged);
}

void MetadataPreservationUtility::packEmbeddedMetadata (juce::StringPairArray& pairs)
{
    juce::StringPairArray unpacked (true);
    juce::String previous;
    if (unpackEmbeddedMetadata (pairs[embeddedBlockKey], unpacked, previous))
        return;

    juce::StringPairArray older (true);
    juce::String olderSoftware;
    if (unpackEmbeddedMetadata (pairs[softwareKey], older, olderSoftware))
    {
        if (olderSoftware.isNotEmpty()) pairs.set (softwareKey, olderSoftware);
        else                            pairs.remove (softwareKey);
    }

    pairs.set (embeddedBlockKey, encodeEmbeddedBlock (pairs, pairs[softwareKey]));
}

bool MetadataPreservationUtility::unpackEmbeddedMetadata (const juce::String& blockText, juce::StringPairArray& outPairs,
                                                          juce::String& outPreviousSoftware)
{
    const auto text = blockText.trim();
    if (text.isEmpty())
        return false;

    // The block comes from a file: bounded parse (the parser recurses per bracket).
    juce::var parsed;
    if (parseJsonWithLimits (text, parsed).failed() || ! parsed.isObject())
        return false;
    if (parsed.getProperty ("signature", {}).toString() != embeddedBlockSignature)
        return false;

    outPreviousSoftware = parsed.getProperty ("previousSoftwareValue", {}).toString();

    const auto dataVar = parsed.getProperty ("data", {});
    auto* data = dataVar.getDynamicObject();
    if (data == nullptr)
        return false;
    for (const auto& member : data->getProperties())
        outPairs.set (member.name.toString(), member.value.toString());
    return outPairs.size() > 0;
}

juce::String MetadataPreservationUtility::encodeEmbeddedBlock (const juce::StringPairArray& pairs,
                                                               const juce::String& previousSoftware)
{
    auto data = std::make_unique<juce::DynamicObject>();
    for (int i = 0; i < pairs.size(); ++i)
        if (pairs.getAllKeys()[i] != embeddedBlockKey)
            data->setProperty (pairs.getAllKeys()[i], pairs.getAllValues()[i]);

    auto block = std::make_unique<juce::DynamicObject>();
    block->setProperty ("signature", embeddedBlockSignature);
    block->setProperty ("previousSoftwareValue", previousSoftware);
    block->setProperty ("data", juce::var (data.release()));
    return json::toString (juce::var (block.release()), json::Spacing::multiLine);
}

void MetadataPreservationUtility::mergeSorvelKeys (juce::StringPairArray& target, const juce::StringPairArray& source,
                                                   bool overwrite)
{
    for (int i = 0; i < source.size(); ++i)
    {
        const auto& key = source.getAllKeys()[i];
        if (! key.startsWith (ownKeyPrefix) || (! overwrite && metadataHasKey (target, key)))
            continue;
        target.set (key, source.getAllValues()[i]);
    }
}

bool MetadataPreservationUtility::isValidIsrc (const juce::String& text)
{
    if (text.length() != 12)
        return false;
    for (auto c : text)
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

void MetadataPreservationUtility::sanitizeIsrcMetadata (juce::StringPairArray& writerMetadata)
{
    const bool hasLong = metadataHasKey (writerMetadata, metadataIsrcLongKey);
    const auto longValue = writerMetadata[metadataIsrcLongKey];
    const auto shortValue = writerMetadata[juce::WavAudioFormat::riffInfoSource];

    if (hasLong && longValue.isNotEmpty() && ! isValidIsrc (longValue))
        writerMetadata.set (metadataIsrcLongKey, {});
    else if (! hasLong && shortValue.isNotEmpty() && ! isValidIsrc (shortValue))
        writerMetadata.set (metadataIsrcLongKey, {});
}

} // namespace sorvel
