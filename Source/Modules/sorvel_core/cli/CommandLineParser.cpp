#include "CommandLineParser.h"
#include <sorvel_core/utils/AudioFileExtensions.h>

namespace sorvel
{

namespace
{
const juce::StringArray parserFlagNames { "help", "verbose", "batch-process", "progress", "dry-run", "auto-play",
                                          "run-tests", "verify-dsp", "preserve-format", "no-preserve-format",
                                          "overwrite-outputs", "in-place", "no-plugin-subprocess", "debug-eq-trace",
                                          "plugin-scanner-subprocess", "help-json", "list-override-keys", "auto-render",
                                          "auto-processed", "no-tail", "exit-after-render", "fail-fast",
                                          "process-only-selected", "preserve-spaces", "no-preserve-spaces" };

/** The option names that report a missing value as such (and not as unknown). */
const juce::StringArray parserNamesRequiringValue { "input", "preset", "output-dir", "output-format", "output-filename",
                                                    "output-sample-rate", "output-bit-depth", "output-channels",
                                                    "normalization", "target-loudness", "max-threads", "log-file",
                                                    "test-filter", "tail-length", "view-mode", "save-preset",
                                                    "session-name", "render-report", "load-preset", "select-files",
                                                    "load-audio", "set-param", "set-bypass", "output-override",
                                                    "override", "output", "outputs", "scan-plugin" };

/** Output options: stored in options and in the batch output options. */
const juce::StringArray parserOutputOptionNames { "output-format", "output-filename", "output-sample-rate",
                                                  "output-bit-depth", "output-channels", "normalization",
                                                  "target-loudness", "tail-length", "max-threads" };

const juce::StringArray parserPlainOptionNames { "test-filter", "plugin-scanner-token", "view-mode", "save-preset",
                                                 "session-name" };

const juce::String parserScannerChildPrefix ("--plugin-scanner-subprocess:");

juce::String parserUnquoteTrim (const juce::String& text)
{
    return unquoteArgumentText (text).trim();
}

/** An optional sign and the leading digits; 0 when there are none. */
int parserLeadingInteger (const juce::String& text)
{
    return text.trim().getIntValue();
}

/** Splits at every ":"; empty pieces count, an empty text gives none. */
juce::StringArray parserSplitAtColons (const juce::String& text)
{
    juce::StringArray pieces;
    if (text.isEmpty())
        return pieces;
    pieces.addTokens (text, ":", {});
    return pieces;
}

/** The canonical name of a value option: the override table's key when the
    name is one of its keys or aliases, then the alias table by the name as typed. */
juce::String parserCanonicalValueName (const juce::String& typedName)
{
    auto canonical = CommandLineParser::canonicaliseOptionKey (typedName);
    for (auto& [canon, alias] : CommandLineParser::getOptionAliasTable())
    {
        if (alias == "--" + typedName)
        {
            canonical = canon.substring (2);
            break;
        }
    }
    return canonical;
}
} // namespace

void CommandLineParser::ParseResult::addError (const juce::String& message)
{
    errors.add (message);
    success = false;
    if (errorMessage.isEmpty())
        errorMessage = message;
    else
        errorMessage << "\n" << message;
}

CommandLineParser::CommandLineParser()
    : CommandLineParser (juce::File::getCurrentWorkingDirectory().getFullPathName(),
                         juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName())
{
}

CommandLineParser::CommandLineParser (const juce::String& workingDir, const juce::String& homeDir)
    : workingDirectory (workingDir), homeDirectory (homeDir)
{
}

const std::vector<std::pair<juce::String, juce::String>>& CommandLineParser::getOptionAliasTable()
{
    static const std::vector<std::pair<juce::String, juce::String>> table {
        { "--help", "-h" },
        { "--verbose", "-v" },
        { "--batch-process", "--batch" },
        { "--input", "-i" },
        { "--preset", "-p" },
        { "--output-dir", "-o" },
        { "--output-dir", "--output-directory" },
        { "--run-tests", "-t" },
        { "--run-tests", "--run-unit-tests" },
        { "--run-tests", "--test-dataflow" },
        { "--verify-dsp", "--dsp-test" },
        { "--progress", "--show-progress" },
        { "--preserve-format", "--preserve-original-format" },
        { "--normalization", "--normalisation" },
        { "--no-plugin-subprocess", "--disable-plugin-subprocess" },
        { "--output-format", "--format" },
        { "--output-format", "--file-format" },
        { "--output-sample-rate", "--sample-rate" },
        { "--output-sample-rate", "--samplerate" },
        { "--output-sample-rate", "--rate" },
        { "--output-bit-depth", "--bit-depth" },
        { "--output-bit-depth", "--bitdepth" },
        { "--output-bit-depth", "--depth" },
        { "--output-filename", "--filename" },
        { "--output-filename", "--file-name" },
        { "--output-filename", "--filename-template" },
        { "--output-filename", "--output-filename-template" },
        { "--target-loudness", "--loudness" },
        { "--target-loudness", "--targetloudness" },
        { "--output-channels", "--channels" },
        { "--output-override", "--override" },
        { "--output", "--outputs" },
    };
    return table;
}

juce::String CommandLineParser::resolveFlagName (const juce::String& name)
{
    if (parserFlagNames.contains (name))
        return name;

    for (auto& [canonical, alias] : getOptionAliasTable())
        if (alias.startsWith ("--") && alias == "--" + name)
            return parserFlagNames.contains (canonical.substring (2)) ? canonical.substring (2) : juce::String();

    return {};
}

bool CommandLineParser::looksLikeNegativeNumber (const juce::String& text)
{
    if (! text.startsWithChar ('-') || text.startsWith ("--") || text.length() <= 1)
        return false;
    return text.substring (1).containsOnly ("0123456789.");
}

bool CommandLineParser::parseBooleanText (const juce::String& text, bool& value)
{
    const auto t = text.trim().toLowerCase();
    if (t.isEmpty() || t == "true" || t == "1" || t == "yes" || t == "on")
    {
        value = true;
        return true;
    }
    if (t == "false" || t == "0" || t == "no" || t == "off")
    {
        value = false;
        return true;
    }
    return false;
}

CommandLineParser::ParseResult CommandLineParser::parse (const juce::StringArray& arguments)
{
    ParseResult result;
    for (int index = 0; index < arguments.size(); ++index)
        parseArgument (arguments, index, result);
    determineMode();
    return result;
}

void CommandLineParser::parseArgument (const juce::StringArray& arguments, int& index, ParseResult& result)
{
    const auto& token = arguments[index];

    if (token.startsWith (parserScannerChildPrefix))
    {
        flags.insert ("plugin-scanner-subprocess");
        options.set ("plugin-scanner-token", token.substring (parserScannerChildPrefix.length()));
        return;
    }
    if (token.startsWith ("--"))
        return parseLongOption (arguments, index, result);
    if (token.startsWithChar ('-') && token.length() > 1)
        return parseShortOption (arguments, index, result);
    if (token == "-")
        return;
    parsePositional (token, result);
}

void CommandLineParser::parseLongOption (const juce::StringArray& arguments, int& index, ParseResult& result)
{
    const auto token = arguments[index];
    const auto body = token.substring (2);
    const auto eq = body.indexOfChar ('=');
    const bool hasInlineValue = eq >= 1;
    const auto name = hasInlineValue ? body.substring (0, eq) : body;
    const auto inlineValue = hasInlineValue ? parserUnquoteTrim (body.substring (eq + 1)) : juce::String();

    if (auto flag = resolveFlagName (name); flag.isNotEmpty())
    {
        if (! hasInlineValue)
        {
            flags.insert (flag);
            return;
        }
        bool on = false;
        if (! parseBooleanText (inlineValue, on))
            result.addError ("Invalid boolean value for --" + name + ": '" + inlineValue + "' (expected true/false/1/0/yes/no/on/off)");
        else if (on)
            flags.insert (flag);
        else
            flags.erase (flag);
        return;
    }

    if (body == "user-token")
        return parseUserTokenArgument (arguments, index, result);
    if (parseSelectableTokenOption (arguments, index, token, result))
        return;
    if (body.startsWith ("output:"))
        return parseLegacyOutputOverride (token, result);

    juce::String value;
    if (hasInlineValue)
    {
        value = inlineValue;
    }
    else if (index + 1 < arguments.size()
             && (! arguments[index + 1].startsWithChar ('-') || looksLikeNegativeNumber (arguments[index + 1])))
    {
        value = parserUnquoteTrim (arguments[++index]);
    }
    else
    {
        if (parserNamesRequiringValue.contains (parserCanonicalValueName (name)))
            result.addError ("Argument --" + name + " requires a value");
        else
        {
            unknownArguments.add (token);
            result.warnings.add ("Unknown argument: " + token);
            result.addError ("Unknown argument: " + token);
        }
        return;
    }

    storeValueOption (parserCanonicalValueName (name), token, value, result);
}

void CommandLineParser::storeValueOption (const juce::String& canonical, const juce::String& token,
                                          const juce::String& value, ParseResult& result)
{
    if (canonical == "input" || canonical == "output-dir" || canonical == "log-file" || canonical == "render-report")
        return setPathOption (canonical, value, result);

    if (canonical == "preset" || canonical == "load-preset")
        return storePresetOption (canonical, value, result);

    if (parserOutputOptionNames.contains (canonical))
    {
        const bool lowerCased = canonical == "output-format" || canonical == "output-channels" || canonical == "normalization";
        const auto stored = lowerCased ? value.toLowerCase() : value;
        options.set (canonical, stored);
        batchOutputOptions.set (canonical, stored);
        return;
    }

    if (parserPlainOptionNames.contains (canonical))
        return options.set (canonical, value);

    if (canonical == "scan-plugin")
    {
        if (classifyPluginIdentifier (value) == 1)
            return options.set (canonical, value);
        return setPathOption (canonical, value, result);
    }

    if (canonical == "select-files")
    {
        if (value.isNotEmpty())
            selectFiles.add (value);
        return;
    }

    if (canonical == "load-audio")
        return addAudioFileArgument (value, result);
    if (canonical == "set-param")
        return parseSetParam (value, result);
    if (canonical == "set-bypass")
        return parseSetBypass (value, result);
    if (canonical == "output-override")
        return parseOutputOverride (value, result);

    if (canonical == "output")
    {
        // Commas inside double quotes do not split: "Mix, Dry" stays one name.
        juce::StringArray names;
        names.addTokens (value, ",", "\"");
        for (auto& n : names)
            if (auto cleaned = parserUnquoteTrim (n.trim()); cleaned.isNotEmpty())
                outputs.add (cleaned);
        return;
    }

    unknownArguments.add (token);
    result.warnings.add ("Unknown argument: " + token);
    result.addError ("Unknown argument: " + token);
}

void CommandLineParser::parseShortOption (const juce::StringArray& arguments, int& index, ParseResult& result)
{
    const auto token = arguments[index];
    const auto letters = token.substring (1);
    const bool hasNext = index + 1 < arguments.size();

    if (letters == "h")
        flags.insert ("help");
    else if (letters == "v")
        flags.insert ("verbose");
    else if (letters == "i" && hasNext)
        setPathOption ("input", arguments[++index], result);
    else if (letters == "p" && hasNext)
        storePresetOption ("preset", parserUnquoteTrim (arguments[++index]), result);
    else if (letters == "o")
    {
        if (hasNext)
            setPathOption ("output-dir", arguments[++index], result);
        else
            result.addError ("Argument -o requires a value");
    }
    else if (letters == "t")
    {
        flags.insert ("run-tests");
        if (hasNext && ! arguments[index + 1].startsWithChar ('-'))
            options.set ("test-filter", arguments[++index]);
    }
    else
    {
        unknownArguments.add (token);
        result.warnings.add ("Unknown short argument: " + token);
    }
}

void CommandLineParser::parsePositional (const juce::String& rawToken, ParseResult& result)
{
    const auto text = parserUnquoteTrim (rawToken);
    const auto dot = text.lastIndexOfChar ('.');
    const auto extension = (dot >= 0 ? text.substring (dot) : text).toLowerCase();

    if (isSupportedAudioFileExtension (extension))
        return addAudioFileArgument (text, result);

    auto checked = resolveAndRequirePath (text);
    if (checked.error.isNotEmpty())
        return result.addError (checked.error);

    positionalPaths.add (checked.file.getFullPathName());
    unknownArguments.add (rawToken);
    result.warnings.add ("Unrecognized positional argument: " + rawToken);
}

void CommandLineParser::setPathOption (const juce::String& name, const juce::String& raw, ParseResult& result)
{
    options.set (name, parserUnquoteTrim (raw));
    auto checked = resolveAndRequirePath (raw);
    if (checked.error.isNotEmpty())
        result.addError (checked.error);
    else
        options.set (name, checked.file.getFullPathName());
}

void CommandLineParser::storePresetOption (const juce::String& name, const juce::String& value, ParseResult& result)
{
    if (looksLikePath (value))
        setPathOption (name, value, result);
    else
        options.set (name, value);
}

void CommandLineParser::addAudioFileArgument (const juce::String& raw, ParseResult& result)
{
    audioFiles.add (parserUnquoteTrim (raw));
    auto checked = resolveAndRequirePath (raw);
    if (checked.error.isNotEmpty())
        result.addError (checked.error);
    else
        audioFiles.set (audioFiles.size() - 1, checked.file.getFullPathName());
}

void CommandLineParser::parseSetParam (const juce::String& value, ParseResult& result)
{
    const auto pieces = parserSplitAtColons (value);
    if (pieces.size() < 3)
        return result.addError ("--set-param requires format <nodeId>:<paramName>:<value>");

    ParameterOverride request;
    request.nodeId = parserLeadingInteger (pieces[0]);
    request.parameterName = pieces[1];
    juce::StringArray rest (pieces);
    rest.removeRange (0, 2);
    request.value = rest.joinIntoString (":");
    setParams.push_back (request);
}

void CommandLineParser::parseSetBypass (const juce::String& value, ParseResult& result)
{
    const auto pieces = parserSplitAtColons (value);
    if (pieces.isEmpty() || parserLeadingInteger (pieces[0]) < 1)
        return result.addError ("--set-bypass requires format <nodeId> or <nodeId>:0");

    setBypasses.push_back ({ parserLeadingInteger (pieces[0]), ! (pieces.size() > 1 && pieces[1] == "0") });
}

CheckedPath CommandLineParser::resolveAndRequirePath (const juce::String& raw) const
{
    auto resolved = resolvePathArgument (raw, PathFlavour::Native, workingDirectory, homeDirectory);
    if (resolved.error.isNotEmpty())
        return { {}, resolved.error };
    return requireNormalizedAbsolutePath (resolved.path);
}

ResolvedPath resolveCommandLinePath (const juce::String& raw)
{
    return resolvePathArgument (raw, PathFlavour::Native, juce::File::getCurrentWorkingDirectory().getFullPathName(),
                                juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
}

double CommandLineParser::getOutputSampleRate() const
{
    const auto text = options["output-sample-rate"];
    if (text.isEmpty())
        return 0.0;
    if (text.equalsIgnoreCase ("same"))
        return -1.0;
    return text.getDoubleValue();
}

int CommandLineParser::getOutputBitDepth() const
{
    const auto text = options["output-bit-depth"];
    if (text.isEmpty())
        return 0;
    if (text.equalsIgnoreCase ("same"))
        return -999;
    if (text.equalsIgnoreCase ("32float"))
        return -32;
    return text.getIntValue();
}

double CommandLineParser::getTargetLoudness() const
{
    const auto text = options["target-loudness"];
    return text.isEmpty() ? 0.0 : text.getDoubleValue();
}

int CommandLineParser::getMaxThreads() const
{
    const auto text = options["max-threads"];
    return text.isEmpty() ? 0 : text.getIntValue();
}

double CommandLineParser::getTailLength() const
{
    const auto text = options["tail-length"];
    return text.isEmpty() ? -1.0 : text.getDoubleValue();
}

} // namespace sorvel
