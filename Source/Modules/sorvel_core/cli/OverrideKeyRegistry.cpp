#include "OverrideKeyRegistry.h"
#include "OutputOptionValues.h"
#include <sorvel_core/utils/TokenRegistry.h>

namespace sorvel
{

namespace
{
std::vector<OverrideKeyInfo> buildOverrideKeyTable()
{
    auto sampleRates = [] {
        juce::StringArray rates;
        for (auto r : getSupportedSampleRates())
            rates.add (juce::String ((int) r));
        rates.add ("same");
        return rates;
    };
    const juce::StringArray booleans { "true", "false", "yes", "no", "1", "0" };

    using S = juce::StringArray;
    return {
        { "output-format", S { "format", "file-format" }, "Output audio file format", "enum",
          getSupportedOutputFormats(), "wav", "--output-override=Master:format:flac" },
        { "output-sample-rate", S { "sample-rate", "samplerate", "rate" }, "Output sample rate in Hz, or 'same' to match source", "enum",
          sampleRates(), "same", "--output-override=Stems:sample-rate:48000" },
        { "output-bit-depth", S { "bit-depth", "bitdepth", "depth" }, "Output bit depth", "enum",
          getSupportedBitDepthTokens(), "same", "--output-override=Mix:bit-depth:24" },
        { "normalization", S { "normalisation" }, "Audio normalization type", "enum",
          getSupportedNormalizationTypes(), "none", "--output-override=Master:normalization:lufs" },
        { "target-loudness", S { "loudness", "targetloudness" }, "Target loudness in dB for LUFS normalization (range: -60.0 to 0.0)", "number",
          {}, "-14.0", "--output-override=Master:target-loudness:-14" },
        { "preserve-format", S { "preserve-original-format" }, "Preserve source file format settings when no override specified", "boolean",
          booleans, "false", "--output-override=Archive:preserve-format:true" },
        { "output-filename", S { "filename", "file-name", "filename-template", "output-filename-template" },
          "Output filename template with token support ($filename, $project, etc.)", "string",
          {}, "$filename", "--output-override=Mix:filename:${project}_${filename}" },
        { "output-path-template", S { "path", "output-path", "path-template" }, "Output directory path template", "string",
          {}, {}, "--output-override=Stems:path:/output/${project}" },
        { "output-channels", S { "channels" }, "Output channel configuration", "enum",
          S { "mono", "stereo", "same", "graph" }, "same", "--output-override=Master:channels:stereo" },
        { "output-quality", S { "quality" }, "Encoding quality for lossy formats", "number",
          {}, {}, "--output-override=Master:quality:0.8" },
        { "mp3-bitrate", {}, "MP3 CBR bitrate in kbps", "enum",
          S { "128", "192", "256", "320" }, "320", "--output-override=Master:mp3-bitrate:256" },
        { "tail-length", {}, "Tail rendering length in seconds", "number",
          {}, {}, "--output-override=Master:tail-length:2.0" },
        { "no-tail", {}, "Disable tail rendering", "boolean",
          booleans, "false", "--output-override=Master:no-tail:true" },
        { "dither-seed", S { "output-dither-seed" }, "Deterministic output dither seed; 0 preserves the default random-seed behavior", "number",
          {}, "0", "--output-override=Master:dither-seed:4672" },
        { "custom-metadata", S { "output-custom-metadata" }, "Custom output metadata template as key=value lines", "string",
          {}, {}, "--output-override=Master:custom-metadata:SORVEL_PROCESSED_TIMESTAMP=0" },
    };
}
} // namespace

const std::vector<OverrideKeyInfo>& OverrideKeyRegistry::getAllKeys()
{
    // A function-local static: built once, thread-safely, on first use.
    static const std::vector<OverrideKeyInfo> table = buildOverrideKeyTable();
    return table;
}

const OverrideKeyInfo* OverrideKeyRegistry::getKeyInfo (const juce::String& keyOrAlias)
{
    const auto wanted = keyOrAlias.trim().toLowerCase();
    if (wanted.isEmpty())
        return nullptr;

    for (auto& info : getAllKeys())
    {
        if (info.key.toLowerCase() == wanted)
            return &info;
        for (auto& alias : info.aliases)
            if (alias.toLowerCase() == wanted)
                return &info;
    }
    return nullptr;
}

bool OverrideKeyRegistry::isValidKey (const juce::String& keyOrAlias)
{
    return getKeyInfo (keyOrAlias) != nullptr;
}

juce::String OverrideKeyRegistry::getCanonicalName (const juce::String& keyOrAlias)
{
    auto* info = getKeyInfo (keyOrAlias);
    return info != nullptr ? info->key : juce::String();
}

juce::String OverrideKeyRegistry::getFormattedKeyList()
{
    juce::String text;
    auto line = [&text] (const juce::String& s) { text << s << "\n"; };

    line ({});
    line ("Available Override Keys");
    line ("=======================");
    line ({});
    line ("Use these keys with --output-override=<target>:<key>:<value>");
    line ("or as global overrides like --output-format=<value>");
    line ({});

    for (auto& info : getAllKeys())
    {
        line ("  " + info.key);
        line ("    Description: " + info.description);
        line ("    Type:        " + info.type);
        if (! info.aliases.isEmpty())
            line ("    Aliases:     " + info.aliases.joinIntoString (", "));
        if (! info.validValues.isEmpty())
            line ("    Values:      " + info.validValues.joinIntoString (", "));
        if (info.defaultValue.isNotEmpty())
            line ("    Default:     " + info.defaultValue);
        line ("    Example:     " + info.example);
        line ({});
    }

    line ("Token Variables (for filename templates):");
    for (auto& token : TokenRegistry::shared().getAllTokens())
        line ("  $" + token.name.paddedRight (' ', 12) + " - " + token.description);
    line ({});
    return text;
}

juce::String OverrideKeyRegistry::getKeysAsJson()
{
    juce::Array<juce::var> keys;
    for (auto& info : getAllKeys())
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("key", info.key);
        object->setProperty ("description", info.description);
        object->setProperty ("type", info.type);
        object->setProperty ("default", info.defaultValue);
        object->setProperty ("example", info.example);
        object->setProperty ("supportsPerOutput", info.supportsPerOutput);
        auto toArray = [] (const juce::StringArray& texts) {
            juce::Array<juce::var> values;
            for (auto& t : texts)
                values.add (t);
            return juce::var (values);
        };
        if (! info.aliases.isEmpty())
            object->setProperty ("aliases", toArray (info.aliases));
        if (! info.validValues.isEmpty())
            object->setProperty ("validValues", toArray (info.validValues));
        keys.add (juce::var (object));
    }
    return juce::JSON::toString (juce::var (keys), true, 15);
}

} // namespace sorvel
