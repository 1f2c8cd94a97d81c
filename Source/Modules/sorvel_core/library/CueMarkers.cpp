#include "CueMarkers.h"
#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <algorithm>
#include <limits>
#include <map>

namespace sorvel::library
{

namespace
{
    constexpr juce::int64 kCueLargestWritableOffset = 2147483647;

    int cueDeclaredCount (const juce::StringPairArray& metadata, const char* key)
    {
        return juce::jlimit (0, kMaxDeclaredCuePoints, metadata.getValue (key, "0").getIntValue());
    }

    bool cueIsPlainDecimal (const juce::String& text)
    {
        if (text.isEmpty())
            return false;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < '0' || *p > '9')
                return false;
        return true;
    }

    juce::String cueWithoutControlCharacters (const juce::String& text)
    {
        juce::String kept;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p >= 32 && *p != 127)
                kept << juce::String::charToString (*p);
        return kept;
    }

    bool cueIsCancelled (const std::atomic<bool>* flag)
    {
        return flag != nullptr && flag->load();
    }
} // namespace

std::vector<CueMarker> cueMarkersFromMetadata (const juce::StringPairArray& metadata, double sampleRate, juce::int64 lengthInSamples)
{
    const int cueCount = cueDeclaredCount (metadata, "NumCuePoints");
    const int labelCount = cueDeclaredCount (metadata, "NumCueLabels");
    const auto& keys = metadata.getAllKeys();

    // The counts are only upper bounds: both loops stop at the first index
    // without its key, so a huge declared count costs only the real entries.
    std::map<juce::int64, juce::String> labels;
    for (int j = 0; j < labelCount; ++j)
    {
        const auto idKey = "CueLabel" + juce::String (j) + "Identifier";
        if (! keys.contains (idKey, true))
            break;
        labels[metadata[idKey].getLargeIntValue()] = metadata["CueLabel" + juce::String (j) + "Text"];
    }

    std::vector<CueMarker> markers;
    markers.reserve ((size_t) std::min (cueCount, kCueMarkerReserveLimit));
    for (int k = 0; k < cueCount; ++k)
    {
        const auto prefix = "Cue" + juce::String (k);
        const auto offsetKey = prefix + "Offset";
        if (! keys.contains (offsetKey, true))
            break;
        const auto offsetText = metadata[offsetKey].trim();
        if (! cueIsPlainDecimal (offsetText))
            continue;
        const auto offset = offsetText.getLargeIntValue();
        if (offset < 0 || (lengthInSamples > 0 && offset >= lengthInSamples))
            continue;

        CueMarker marker;
        marker.sampleOffset = offset;
        marker.seconds = sampleRate > 0.0 ? (double) offset / sampleRate : 0.0;
        const auto idKey = prefix + "Identifier";
        if (keys.contains (idKey, true))
            if (auto found = labels.find (metadata[idKey].getLargeIntValue()); found != labels.end())
                marker.label = found->second;
        markers.push_back (marker);
    }

    std::stable_sort (markers.begin(), markers.end(),
                      [] (const CueMarker& a, const CueMarker& b) { return a.sampleOffset < b.sampleOffset; });
    return markers;
}

std::vector<CueMarker> readCueMarkers (const juce::File& file)
{
    auto reader = createReaderForFile (file);
    if (reader == nullptr)
        return {};
    return cueMarkersFromMetadata (reader->metadataValues, reader->sampleRate, reader->lengthInSamples);
}

void clearCueMetadata (juce::StringPairArray& metadata)
{
    const auto keys = metadata.getAllKeys();
    for (const auto& key : keys)
        if (key == "NumCuePoints" || key == "NumCueLabels" || key == "NumCueNotes" || key == "NumCueRegions"
            || key.startsWith ("Cue"))
            metadata.remove (juce::StringRef (key));
}

bool writeCueMetadata (juce::StringPairArray& metadata, const std::vector<CueWriteEntry>& entries)
{
    clearCueMetadata (metadata);
    if (entries.empty())
        return true;

    if (entries.size() > (size_t) kCueLargestWritableOffset)
        return false;
    for (const auto& entry : entries)
        if (entry.sampleOffset < 0 || entry.sampleOffset > kCueLargestWritableOffset)
            return false;

    const auto count = juce::String ((juce::int64) entries.size());
    metadata.set ("NumCuePoints", count);
    metadata.set ("NumCueLabels", count);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        const auto index = juce::String ((juce::int64) i);
        const auto id = juce::String ((juce::int64) i + 1);
        const auto offset = juce::String (entry.sampleOffset);

        auto label = cueWithoutControlCharacters (entry.text);
        if (label.trim().isEmpty())
            label = entry.fallbackName.isNotEmpty() ? entry.fallbackName : "marker " + id;

        metadata.set ("Cue" + index + "Identifier", id);
        metadata.set ("Cue" + index + "Offset", offset);
        metadata.set ("Cue" + index + "Order", offset);
        metadata.set ("CueLabel" + index + "Identifier", id);
        metadata.set ("CueLabel" + index + "Text", label);
    }
    return true;
}

bool buildBoundaryCueMetadata (juce::StringPairArray& metadata, const std::vector<juce::File>& sources,
                               const std::vector<juce::int64>& outputLengths)
{
    clearCueMetadata (metadata);
    if (sources.empty())
        return true;
    if (outputLengths.size() != sources.size())
        return false;

    std::vector<CueWriteEntry> entries;
    juce::int64 running = 0;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        entries.push_back ({ running, sources[i].getFileName(), "source " + juce::String ((juce::int64) i + 1) });
        const auto length = outputLengths[i];
        if (length < 0 || running > std::numeric_limits<juce::int64>::max() - length)
            return false;
        running += length;
    }
    return writeCueMetadata (metadata, entries);
}

std::vector<CueWriteEntry> prepareBakeMarkers (const std::vector<BakeMarker>& markers, juce::int64 sourceLength)
{
    std::vector<BakeMarker> kept;
    for (const auto& marker : markers)
        if (marker.sampleOffset >= 0 && (sourceLength <= 0 || marker.sampleOffset < sourceLength))
            kept.push_back (marker);
    std::stable_sort (kept.begin(), kept.end(),
                      [] (const BakeMarker& a, const BakeMarker& b) { return a.sampleOffset < b.sampleOffset; });

    std::vector<CueWriteEntry> entries;
    for (const auto& marker : kept)
    {
        if (! entries.empty() && entries.back().sampleOffset == marker.sampleOffset)
        {
            if (entries.back().text.isEmpty() && marker.label.isNotEmpty())
                entries.back().text = marker.label;
            continue;
        }
        entries.push_back ({ marker.sampleOffset, marker.label, "marker " + juce::String ((juce::int64) entries.size() + 1) });
    }
    return entries;
}

MarkerBakeResult bakeCueMarkersIntoCopy (const juce::File& source, const juce::File& destination,
                                         const std::vector<BakeMarker>& markers, const MarkerBakeOptions& options)
{
    MarkerBakeResult result;
    auto fail = [&result] (const juce::String& message)
    {
        result.ok = false;
        result.error = message;
        return result;
    };

    if (! source.existsAsFile())
        return fail ("marker bake: source file does not exist");
    if (destination.getFullPathName().isEmpty())
        return fail ("marker bake: destination is empty");

    // The same file under another spelling (a link, "..") is still the
    // source: compare the resolved paths exactly, as the file system does.
    const auto canonicalSource = canonicalisePath (source);
    if (destination.getFullPathName() == source.getFullPathName()
        || (canonicalSource.isNotEmpty() && canonicalSource == canonicalisePath (destination)))
        return fail ("marker bake: destination must be a new copy, not the source");

    if (cueIsCancelled (options.cancelFlag))
        return fail ("marker bake: cancelled");

    auto reader = createReaderForFile (source);
    if (reader == nullptr)
        return fail ("marker bake: cannot read source '" + source.getFullPathName() + "'");

    const double sampleRate = reader->sampleRate;
    const int channels = juce::jmax (1, (int) reader->numChannels);
    const int bits = reader->bitsPerSample == 0 ? 32 : (int) reader->bitsPerSample;
    const juce::int64 length = reader->lengthInSamples;
    const bool floating = reader->usesFloatingPointData;
    if (sampleRate <= 0.0)
        return fail ("marker bake: source has an invalid sample rate");
    if (length < 0)
        return fail ("marker bake: source has an invalid sample length");

    const auto entries = prepareBakeMarkers (markers, length);
    auto metadata = options.metadata;
    if (! writeCueMetadata (metadata, entries))
        return fail ("marker bake: cue metadata exceeds WAV/JUCE cue limits");

    if (resolveWriterFormatWithLosslessFallback ("wav") == nullptr)
        return fail ("marker bake: no WAV writer available");
    // The atomic writer chooses its format by the destination's extension.
    if (normaliseAudioExtension (destination.getFileExtension()) != "wav")
        return fail ("marker bake: destination must be a .wav file");

    const int blockSize = juce::jlimit (256, 1048576, options.blockSize);
    AtomicAudioFileWriter::Format format;
    format.sampleRate = sampleRate;
    format.numChannels = channels;
    format.bitsPerSample = bits;
    format.metadata = metadata;

    juce::String stepError;
    const auto written = AtomicAudioFileWriter::write (destination, format, [&] (juce::AudioFormatWriter& writer)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        buffer.clear();
        for (juce::int64 offset = 0; offset < length;)
        {
            if (cueIsCancelled (options.cancelFlag))
                return (stepError = "marker bake: cancelled"), false;
            const int frames = (int) std::min<juce::int64> (blockSize, length - offset);
            if (! reader->read (&buffer, 0, frames, offset, true, true))
                return (stepError = "marker bake: read error"), false;
            if (! writer.writeFromAudioSampleBuffer (buffer, 0, frames))
                return (stepError = "marker bake: write error"), false;
            offset += frames;
            result.samplesWritten += frames;
        }
        if (cueIsCancelled (options.cancelFlag))
            return (stepError = "marker bake: cancelled"), false;
        return true;
    });

    if (stepError.isNotEmpty())
        return fail (stepError);
    if (written.failed())
        return fail ("marker bake: commit failed -- " + written.getErrorMessage());

    result.ok = true;
    result.destination = destination;
    result.sampleRate = sampleRate;
    result.numChannels = channels;
    result.bitsPerSample = bits;
    result.usesFloatingPoint = floating;
    result.markerCount = (int) entries.size();
    return result;
}

} // namespace sorvel::library
