#include "RenderOverrides.h"
#include "ProcessingOptions.h"

namespace sorvel
{

namespace
{
    bool renderOverrideIsTrueText (const juce::String& v)
    {
        return v.isEmpty() || v == "true" || v == "yes" || v == "on" || v == "1";
    }

    bool renderOverrideIsFalseText (const juce::String& v)
    {
        return v == "false" || v == "no" || v == "off" || v == "0";
    }
}

float defaultTargetLoudnessFor (int normalizationType, float current) noexcept
{
    switch (normalizationType)
    {
        case 1: return -1.0f;
        case 2: return -20.0f;
        case 3: return -14.0f;
        default: return current;
    }
}

void applyRenderOverride (SorvelNodes::RenderSettings& s, const juce::String& rawKey, const juce::String& rawValue)
{
    using RS = SorvelNodes::RenderSettings;
    const auto key = rawKey.trim().toLowerCase();
    const auto original = rawValue.trim();
    const auto value = original.toLowerCase();

    if (key == "output-format" || key == "format")
    {
        static const char* const names[] = { "wav", "aiff", "flac", "ogg", "mp3" };
        for (int i = 0; i < 5; ++i)
            if (value == names[i])
                s.fileFormat = (RS::FileFormat) i;
    }
    else if (key == "output-quality")
    {
        s.encodingQuality = juce::jlimit (0.0f, 1.0f, (float) value.getDoubleValue());
    }
    else if (key == "mp3-bitrate")
    {
        s.mp3Bitrate = value.getIntValue();
        s.hasExplicitMp3Bitrate = true;
    }
    else if (key == "output-sample-rate" || key == "sample-rate")
    {
        static const int rates[] = { 22050, 44100, 48000, 88200, 96000, 192000 };
        s.sampleRate = RS::SampleRateOption::SameAsSource;
        for (int i = 0; i < 6; ++i)
            if (value == juce::String (rates[i]))
                s.sampleRate = (RS::SampleRateOption) (i + 1);
    }
    else if (key == "output-bit-depth" || key == "bit-depth")
    {
        if (value == "32float" || value == "32f" || value == "32")
            s.bitDepth = RS::BitDepthOption::Depth_32Float;
        else if (value == "16")
            s.bitDepth = RS::BitDepthOption::Depth_16;
        else if (value == "24")
            s.bitDepth = RS::BitDepthOption::Depth_24;
        else
            s.bitDepth = RS::BitDepthOption::SameAsSource;
    }
    else if (key == "output-channels")
    {
        if (value == "mono")        s.channelCount = RS::ChannelCountOption::Mono;
        else if (value == "stereo") s.channelCount = RS::ChannelCountOption::Stereo;
        else if (value == "same")   s.channelCount = RS::ChannelCountOption::SameAsSource;
        else                        s.channelCount = RS::ChannelCountOption::GraphDefined;
    }
    else if (key == "preserve-format" || key == "preserve-original-format")
    {
        if (renderOverrideIsTrueText (value))
        {
            s.preserveOriginalFormat = true;
            s.sampleRate = RS::SampleRateOption::SameAsSource;
            s.bitDepth = RS::BitDepthOption::SameAsSource;
        }
        else if (renderOverrideIsFalseText (value))
        {
            s.preserveOriginalFormat = false;
        }
    }
    else if (key == "normalization")
    {
        static const char* const names[] = { "none", "peak", "rms", "lufs" };
        for (int i = 0; i < 4; ++i)
            if (value == names[i])
                s.normalizationType = i;
    }
    else if (key == "target-loudness")
    {
        if (value.isNotEmpty())
            s.targetLoudness = (float) value.getDoubleValue();
    }
    else if (key == "tail-length")
    {
        const auto seconds = value.getDoubleValue();
        if (value.containsOnly ("0123456789.") && seconds > 0.0)
        {
            s.tailLengthSeconds = seconds;
            s.enableTailRendering = true;
        }
    }
    else if (key == "no-tail")
    {
        if (renderOverrideIsTrueText (value))
            s.enableTailRendering = false;
        else if (renderOverrideIsFalseText (value))
            s.enableTailRendering = true;
    }
    else if (key == "output-path-template")
    {
        s.pathTemplate = original;
    }
    else if (key == "output-filename" || key == "output-filename-template")
    {
        if (original.isNotEmpty())
            s.filenameTemplate = original;
    }
    else if (key == "dither-seed" || key == "output-dither-seed")
    {
        const auto seed = value.getLargeIntValue();
        s.ditherSeed = (uint32_t) juce::jlimit ((juce::int64) 0, (juce::int64) 4294967295LL, (juce::int64) seed);
    }
    else if (key == "custom-metadata" || key == "output-custom-metadata")
    {
        if (original.isNotEmpty())
            s.customMetadata = s.customMetadata.isEmpty() ? original : s.customMetadata + "\n" + original;
    }
}

void applyOutputRenderOverrides (SorvelNodes::RenderSettings& settings, const BatchProcessingOptions& options,
                                 uint32_t outputNodeId, const juce::String& outputName,
                                 const AppliedOverrideListener& onApplied)
{
    bool normalisationSet = false, loudnessSet = false;
    auto apply = [&] (const juce::String& key, const juce::String& value, bool perOutput)
    {
        const auto k = key.trim().toLowerCase();
        normalisationSet = normalisationSet || k == "normalization";
        loudnessSet = loudnessSet || k == "target-loudness";
        applyRenderOverride (settings, key, value);
        if (onApplied)
            onApplied (key, value, perOutput);
    };

    for (int i = 0; i < options.renderOverrides.size(); ++i)
        apply (options.renderOverrides.getAllKeys()[i], options.renderOverrides.getAllValues()[i], false);
    for (const auto& o : options.outputOverrides)
        if (matchesOutputTarget (o.target, outputNodeId, outputName))
            apply (o.key, o.value, true);

    if (normalisationSet && ! loudnessSet)
        settings.targetLoudness = defaultTargetLoudnessFor (settings.normalizationType, settings.targetLoudness);
}

} // namespace sorvel
