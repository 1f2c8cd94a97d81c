#include "MetadataPreservationUtility.h"
#include "AtomicAudioFileWriter.h"
#include "SharedAudioFormatManager.h"
#include "ValueTreeJsonCodec.h"

#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>

#include <cmath>

namespace sorvel
{

namespace
{
    constexpr int sidecarLoudnessBlock = 8192;
    constexpr int sidecarLoudnessMaxChannels = 64;
    constexpr float sidecarSilenceLufs = -70.0f;

    /** A sidecar member that must be a JSON number within -100..100. */
    std::optional<float> sidecarNumber (const juce::var& value)
    {
        if (! (value.isDouble() || value.isInt() || value.isInt64()))
            return std::nullopt;
        const auto f = (float) (double) value;
        if (! std::isfinite (f) || f < -100.0f || f > 100.0f)
            return std::nullopt;
        return f;
    }
} // namespace

LoudnessMeasurement MetadataPreservationUtility::analyzeRenderedFileLoudness (const juce::File& file)
{
    try
    {
        std::unique_ptr<juce::AudioFormatReader> reader (getSharedAudioFormatManager().createReaderFor (file));
        if (reader == nullptr)
            return {};

        const double rate = reader->sampleRate;
        const int channels = (int) reader->numChannels;
        if (! (rate > 0.0 && rate <= 1.0e6) || channels < 1 || channels > sidecarLoudnessMaxChannels)
            return {};

        const auto window = juce::jmin ((juce::int64) (rate * loudnessWindowSeconds), reader->lengthInSamples);
        if (window < 1)
            return {};

        dsp::StreamingLoudnessAdapter loudness;
        loudness.prepare (rate, channels);

        juce::AudioBuffer<float> block (channels, sidecarLoudnessBlock);
        float peak = 0.0f;
        double sumSquares = 0.0;
        juce::int64 count = 0;

        for (juce::int64 position = 0; position < window;)
        {
            const int n = (int) juce::jmin ((juce::int64) sidecarLoudnessBlock, window - position);
            block.setSize (channels, n, false, false, true);
            if (! reader->read (&block, 0, n, position, true, true))
                break;

            for (int c = 0; c < channels; ++c)
            {
                const auto* data = block.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                {
                    peak = juce::jmax (peak, std::abs (data[i]));
                    sumSquares += (double) data[i] * (double) data[i];
                }
            }
            count += (juce::int64) channels * n;
            loudness.process (block);
            position += n;
        }

        LoudnessMeasurement m;
        m.peak = peak;
        m.rms = count >= 1 ? (float) std::sqrt (sumSquares / (double) count) : 0.0f;
        const float integrated = loudness.getIntegratedLoudness();
        m.lufs = (std::isfinite (integrated) && integrated >= sidecarSilenceLufs) ? integrated : sidecarSilenceLufs;
        return m;
    }
    catch (...)
    {
        return {};
    }
}

juce::File MetadataPreservationUtility::getSidecarPathFor (const juce::File& outputFile)
{
    return outputFile.withFileExtension ("metadata.json");
}

bool MetadataPreservationUtility::writeLoudnessSidecar (const juce::File& outputFile, const LoudnessMeasurement& measurement,
                                                        const LoudnessSidecarInfo& info)
{
    try
    {
        auto* object = new juce::DynamicObject();
        const juce::var root (object);
        object->setProperty ("version", 1);
        object->setProperty ("timestamp", juce::Time::currentTimeMillis());
        object->setProperty ("peak", (double) measurement.peak);
        object->setProperty ("rms", (double) measurement.rms);
        object->setProperty ("lufs", (double) measurement.lufs);
        if (info.parameterHash.isNotEmpty())
            object->setProperty ("parameterHash", info.parameterHash);
        if (info.presetName.isNotEmpty())
            object->setProperty ("presetName", info.presetName);
        if (info.customMetadata.size() > 0)
        {
            auto* custom = new juce::DynamicObject();
            const juce::var customVar (custom);
            for (int i = 0; i < info.customMetadata.size(); ++i)
                custom->setProperty (info.customMetadata.getAllKeys()[i], info.customMetadata.getAllValues()[i]);
            object->setProperty ("customMetadata", customVar);
        }

        const auto text = juce::JSON::toString (root, true, 15);
        return AtomicAudioFileWriter::writeTextFileAtomically (getSidecarPathFor (outputFile), text);
    }
    catch (...)
    {
        return false;
    }
}

std::optional<LoudnessMeasurement> MetadataPreservationUtility::readLoudnessSidecar (const juce::File& outputFile)
{
    try
    {
        const auto sidecar = getSidecarPathFor (outputFile);
        if (! sidecar.existsAsFile() || sidecar.getSize() > maxSidecarBytes)
            return std::nullopt;

        const auto text = sidecar.loadFileAsString();
        if (text.isEmpty())
            return std::nullopt;

        // The parser recurses once per bracket: a megabyte of "[" would end
        // the process before it fails, so the nesting is checked first.
        juce::var parsed;
        if (parseJsonWithLimits (text, parsed).failed() || ! parsed.isObject())
            return std::nullopt;

        const auto versionVar = parsed.getProperty ("version", juce::var());
        const int version = versionVar.isVoid() ? 0 : (int) versionVar;
        if (version < 1 || version > 10)
            return std::nullopt;

        const auto peak = sidecarNumber (parsed.getProperty ("peak", juce::var()));
        const auto rms = sidecarNumber (parsed.getProperty ("rms", juce::var()));
        const auto lufs = sidecarNumber (parsed.getProperty ("lufs", juce::var()));
        if (! peak || ! rms || ! lufs)
            return std::nullopt;

        return LoudnessMeasurement { *peak, *rms, *lufs };
    }
    catch (...)
    {
        return std::nullopt;
    }
}

bool MetadataPreservationUtility::embedLoudnessTagsIfWav (const juce::File& outputFile, const LoudnessMeasurement& measurement,
                                                          const juce::String& presetName)
{
    if (! outputFile.hasFileExtension ("wav"))
        return true;

    auto merged = readMetadata (outputFile);
    merged.set ("SORVEL_PEAK_LINEAR", juce::String (measurement.peak, 6));
    merged.set ("SORVEL_RMS_LINEAR", juce::String (measurement.rms, 6));
    merged.set ("SORVEL_LUFS", juce::String (measurement.lufs, 4));
    if (presetName.isNotEmpty())
        merged.set ("SORVEL_PRESET", presetName);
    merged.set ("SORVEL_METADATA_VERSION", "1");
    return rewriteFileWithMetadata (outputFile, merged);
}

} // namespace sorvel
