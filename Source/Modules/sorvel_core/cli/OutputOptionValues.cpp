#include "OutputOptionValues.h"
#include "OverrideKeyRegistry.h"
#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace sorvel
{

namespace
{
const juce::StringArray outputValueBooleanWords { "true", "false", "yes", "no", "on", "off", "1", "0" };

/** Six significant digits, no trailing zeros: 44100, 44100.5. */
juce::String outputValueGeneralNumber (double value)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%g", value);
    return buffer;
}

juce::String outputValueOneDecimal (double value)
{
    return juce::String (value, 1);
}

bool outputValueKeyIsOneOf (const juce::String& key, std::initializer_list<const char*> names)
{
    for (auto* n : names)
        if (key == n)
            return true;
    return false;
}
} // namespace

juce::StringArray getSupportedOutputFormats()
{
    return getWriterCapableExtensions();
}

juce::Array<double> getSupportedSampleRates()
{
    return { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
}

juce::StringArray getSupportedBitDepthTokens()
{
    return { "16", "24", "32", "32float", "same" };
}

juce::StringArray getSupportedNormalizationTypes()
{
    return { "none", "peak", "rms", "lufs" };
}

bool isNumericValue (const juce::String& text)
{
    if (text.isEmpty() || ! text.containsOnly ("-0123456789."))
        return false;
    if (text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return false;
    if (text.lastIndexOfChar ('-') > 0)
        return false;
    return text.containsAnyOf ("0123456789");
}

CommandLineValidationResult validateSampleRate (double rate)
{
    if (rate <= 0.0)
        return CommandLineValidationResult::fail ("Sample rate must be positive");

    const auto rates = getSupportedSampleRates();
    if (rates.contains (rate))
        return CommandLineValidationResult::ok();

    auto nearest = rates[0];
    for (auto r : rates)
        if (std::abs (r - rate) < std::abs (nearest - rate))
            nearest = r;

    juce::StringArray listed;
    for (auto r : rates)
        listed.add (outputValueGeneralNumber (r));

    return CommandLineValidationResult::fail ("Invalid sample rate: " + outputValueGeneralNumber (rate) + ". Supported: "
                                              + listed.joinIntoString (", ") + ". Did you mean "
                                              + outputValueGeneralNumber (nearest) + " Hz?");
}

CommandLineValidationResult validateBitDepthToken (const juce::String& token)
{
    if (token.isEmpty())
        return CommandLineValidationResult::fail ("Bit depth token cannot be empty");

    const auto t = token.trim().toLowerCase();
    const auto tokens = getSupportedBitDepthTokens();
    if (tokens.contains (t))
        return CommandLineValidationResult::ok();
    return CommandLineValidationResult::fail ("Invalid bit depth token: '" + t + "'. Supported: " + tokens.joinIntoString (", "));
}

CommandLineValidationResult validateNormalizationType (const juce::String& type)
{
    if (type.isEmpty())
        return CommandLineValidationResult::ok();

    const auto types = getSupportedNormalizationTypes();
    if (types.contains (type.toLowerCase()))
        return CommandLineValidationResult::ok();
    return CommandLineValidationResult::fail ("Invalid normalization type: '" + type + "'. Supported: " + types.joinIntoString (", "));
}

CommandLineValidationResult validateTargetLoudness (double loudness)
{
    if (loudness >= -60.0 && loudness <= 0.0)
        return CommandLineValidationResult::ok();
    return CommandLineValidationResult::fail ("Target loudness must be between -60.0 and 0.0 dB. Got: " + outputValueOneDecimal (loudness));
}

CommandLineValidationResult validateOutputOptions (const juce::String& key, const juce::String& value)
{
    using R = CommandLineValidationResult;
    const auto trimmed = value.trim();

    if (outputValueKeyIsOneOf (key, { "output-format", "format" }))
    {
        const auto formats = getSupportedOutputFormats();
        if (formats.contains (value.toLowerCase()))
            return R::ok();
        return R::fail ("Invalid format '" + value + "'. Supported: " + formats.joinIntoString (", "));
    }

    if (outputValueKeyIsOneOf (key, { "output-sample-rate", "sample-rate" }))
    {
        if (value.equalsIgnoreCase ("same"))
            return R::ok();
        if (! isNumericValue (trimmed))
            return R::fail ("Invalid sample-rate value '" + value + "'. Must be 'same' or a numeric sample rate");
        return validateSampleRate (trimmed.getDoubleValue());
    }

    if (outputValueKeyIsOneOf (key, { "output-bit-depth", "bit-depth" }))
        return validateBitDepthToken (value);

    if (outputValueKeyIsOneOf (key, { "preserve-format", "preserve-original-format" }))
    {
        if (outputValueBooleanWords.contains (trimmed.toLowerCase()))
            return R::ok();
        return R::fail ("Invalid preserve-format value '" + value + "'. Use true/false or 1/0");
    }

    if (outputValueKeyIsOneOf (key, { "normalization", "normalisation" }))
        return validateNormalizationType (value);

    if (key == "target-loudness")
    {
        if (! isNumericValue (trimmed))
            return R::fail ("Invalid target-loudness value '" + value + "'. Must be a numeric value between -60.0 and 0.0 dB");
        return validateTargetLoudness (trimmed.getDoubleValue());
    }

    if (key == "max-threads")
    {
        const int cores = juce::SystemStats::getNumCpus();
        if (! isNumericValue (trimmed))
            return R::fail ("Invalid max-threads value '" + value + "'. Must be a positive integer between 1 and "
                            + juce::String (cores) + " (physical cores on this system)");
        if (trimmed.containsChar ('.'))
            return R::fail ("Invalid max-threads value '" + value + "'. Must be an integer (no decimal point)");
        const auto threads = trimmed.getLargeIntValue();
        if (threads < 1 || threads > cores)
            return R::fail ("Invalid max-threads value: " + juce::String (threads) + ". Must be between 1 and "
                            + juce::String (cores) + " (physical cores on this system)");
        return R::ok();
    }

    if (outputValueKeyIsOneOf (key, { "output-path-template", "path", "output-path", "path-template" }))
        return trimmed.isEmpty() ? R::fail ("Path template cannot be empty") : R::ok();

    if (outputValueKeyIsOneOf (key, { "output-filename", "output-filename-template", "filename", "file-name", "filename-template" }))
        return trimmed.isEmpty() ? R::fail ("Filename template cannot be empty") : R::ok();

    if (key == "tail-length")
    {
        if (! isNumericValue (trimmed))
            return R::fail ("Invalid tail-length value '" + value + "'. Must be a numeric value between 0 and 300 seconds");
        const auto seconds = trimmed.getDoubleValue();
        if (seconds < 0.0 || seconds > 300.0)
            return R::fail ("Invalid tail-length value: " + outputValueOneDecimal (seconds) + ". Must be between 0 and 300 seconds");
        return R::ok();
    }

    if (key == "no-tail")
    {
        const auto t = trimmed.toLowerCase();
        if (t.isEmpty() || outputValueBooleanWords.contains (t))
            return R::ok();
        return R::fail ("Invalid no-tail value '" + value + "'. Use true/false or 1/0");
    }

    if (key == "output-channels")
    {
        const auto t = value.toLowerCase().trim();
        if (t == "mono" || t == "stereo" || t == "same" || t == "graph")
            return R::ok();
        return R::fail ("Invalid output-channels value: '" + value + "'. Supported values: mono, stereo, same, graph");
    }

    const auto* info = OverrideKeyRegistry::getKeyInfo (key);
    if (info == nullptr || ! (info->key == key || info->aliases.contains (key)))
        return R::fail ("Unsupported override key '" + key + "'. Run Sorvel with --list-override-keys to see all supported keys.");

    if (info->validValues.isEmpty())
        return R::ok();
    for (auto& allowed : info->validValues)
        if (allowed.equalsIgnoreCase (trimmed))
            return R::ok();
    return R::fail ("Invalid " + info->key + " value '" + value + "'. Supported: " + info->validValues.joinIntoString (", "));
}

} // namespace sorvel
