#pragma once

#include <juce_core/juce_core.h>

/** The values the output options of the command line (global and per-output
    overrides) may take, and the check of one key and value. The headless batch
    run checks the render overrides it receives with the same functions. */
namespace sorvel
{

/** The outcome of one command-line check; errorMessage is empty when valid. */
struct CommandLineValidationResult
{
    bool isValid = true;
    juce::String errorMessage;

    static CommandLineValidationResult ok() { return {}; }
    static CommandLineValidationResult fail (const juce::String& message) { return { false, message }; }
};

/** The writer-capable output extensions, lower case without dots. */
juce::StringArray getSupportedOutputFormats();

/** 22050, 44100, 48000, 88200, 96000, 192000. */
juce::Array<double> getSupportedSampleRates();

/** "16", "24", "32", "32float", "same". */
juce::StringArray getSupportedBitDepthTokens();

/** "none", "peak", "rms", "lufs". */
juce::StringArray getSupportedNormalizationTypes();

/** Not empty; only "-0123456789."; at most one "."; "-" only first; a digit. */
bool isNumericValue (const juce::String& text);

CommandLineValidationResult validateSampleRate (double rate);
CommandLineValidationResult validateBitDepthToken (const juce::String& token);
CommandLineValidationResult validateNormalizationType (const juce::String& type);
CommandLineValidationResult validateTargetLoudness (double loudness);

/** The check of one output option; the key is compared exactly (with case):
    the fixed rows first, then the override key table. */
CommandLineValidationResult validateOutputOptions (const juce::String& key, const juce::String& value);

} // namespace sorvel
