// The mode an argument list asks for and the checks of argument combinations.
#include "CommandLineParser.h"
#include <sorvel_core/utils/AudioFileExtensions.h>

namespace sorvel
{

namespace
{
bool modeIsPrintOnly (CommandLineMode mode)
{
    return mode == CommandLineMode::Help || mode == CommandLineMode::HelpJson || mode == CommandLineMode::ListOverrideKeys;
}

/** Whether a folder holds a readable audio file at any depth. The walk is
    bounded so that a huge or looping tree cannot stall a validation. */
bool modeFolderHoldsAudioFile (const juce::File& folder)
{
    constexpr int maxEntriesVisited = 200000;
    const auto readable = buildReadableAudioExtensionList();
    int visited = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        if (++visited > maxEntriesVisited)
            break;
        if (readable.contains (entry.getFile().getFileExtension().toLowerCase()))
            return true;
    }
    return false;
}
} // namespace

bool CommandLineParser::hasGuiInjectionArguments() const
{
    return ! audioFiles.isEmpty() || options.containsKey ("load-preset") || hasFlag ("auto-play")
        || hasFlag ("auto-render") || hasFlag ("auto-processed") || hasFlag ("exit-after-render");
}

void CommandLineParser::determineMode()
{
    if (hasFlag ("help-json"))
        mode = CommandLineMode::HelpJson;
    else if (hasFlag ("list-override-keys"))
        mode = CommandLineMode::ListOverrideKeys;
    else if (hasFlag ("help"))
        mode = CommandLineMode::Help;
    else if (hasFlag ("plugin-scanner-subprocess"))
        mode = CommandLineMode::PluginScannerChild;
    else if (hasFlag ("run-tests"))
        mode = CommandLineMode::RunTests;
    else if (hasFlag ("batch-process"))
        mode = CommandLineMode::BatchProcess;
    else
        mode = hasGuiInjectionArguments() ? CommandLineMode::GUIWithFiles : CommandLineMode::GUIDefault;
}

CommandLineParser::ValidationResult CommandLineParser::validate() const
{
    using R = ValidationResult;

    if (auto plugin = options["scan-plugin"]; plugin.isNotEmpty() && classifyPluginIdentifier (plugin) == 0)
        if (auto checked = requireNormalizedAbsolutePath (plugin); checked.error.isNotEmpty())
            return R::fail (checked.error);

    if (isBatchMode())
    {
        if (isRunTestsMode())
            return R::fail ("Cannot mix --batch-process and --run-tests");
        if (hasGuiInjectionArguments())
            return R::fail ("Cannot mix batch processing arguments with GUI injection arguments");
    }
    else if (isRunTestsMode() && hasGuiInjectionArguments())
    {
        return R::fail ("Cannot mix test runner arguments with GUI injection arguments");
    }

    const bool printOnly = modeIsPrintOnly (mode);
    if (options.containsKey ("test-filter") && ! isRunTestsMode() && ! printOnly)
        return R::fail ("--test-filter requires --run-tests");

    if (! printOnly)
    {
        juce::StringArray retired;
        if (options.containsKey ("view-mode"))
            retired.add ("--view-mode");
        if (! selectFiles.isEmpty())
            retired.add ("--select-files");
        if (hasProcessOnlySelected())
            retired.add ("--process-only-selected");
        if (! setParams.empty())
            retired.add ("--set-param");
        if (! setBypasses.empty())
            retired.add ("--set-bypass");
        if (options.containsKey ("save-preset"))
            retired.add ("--save-preset");
        if (! retired.isEmpty())
            return R::fail (retired.joinIntoString (", ") + " is not supported in this build; no render or preset changes were applied");

        if (hasExitAfterRender() && ! hasAutoRender())
            return R::fail ("--exit-after-render requires --auto-render");
    }

    if (! isBatchMode() && ! printOnly)
    {
        auto batchOnly = [] (const juce::String& option) { return R::fail (option + " requires --batch-process"); };

        if (getInputPath().isNotEmpty())
            return batchOnly ("--input");
        if (getPresetArgument().isNotEmpty())
            return batchOnly ("--preset");
        for (auto* flag : { "preserve-format", "no-preserve-format", "dry-run", "progress", "overwrite-outputs", "no-tail", "fail-fast" })
            if (hasFlag (flag))
                return batchOnly ("--" + juce::String (flag));
        if (options.containsKey ("render-report"))
            return batchOnly ("--render-report");
        if (options.containsKey ("session-name"))
            return batchOnly ("--session-name");
        if (! outputs.isEmpty())
            return batchOnly ("--output");
        if (! outputOverrides.empty())
            return batchOnly ("--output-override");
        if (batchOutputOptions.size() > 0)
            return batchOnly ("--" + batchOutputOptions.getAllKeys()[0]);
        if (userTokens.size() > 0)
            return batchOnly ("--" + userTokens.getAllKeys()[0].toLowerCase());
    }

    switch (mode)
    {
        case CommandLineMode::Unset:        return R::fail ("Could not determine execution mode from arguments");
        case CommandLineMode::BatchProcess: return validateBatchArguments();
        case CommandLineMode::GUIWithFiles:
        case CommandLineMode::GUIDefault:   return validateGuiArguments();
        default:                            return R::ok();
    }
}

CommandLineParser::ValidationResult CommandLineParser::validateBatchArguments() const
{
    using R = ValidationResult;

    const auto input = getInputPath();
    if (input.isEmpty())
        return R::fail ("Batch processing requires --input argument");
    auto checkedInput = requireNormalizedAbsolutePath (input);
    if (checkedInput.error.isNotEmpty())
        return R::fail (checkedInput.error);

    const auto& inputFile = checkedInput.file;
    if (inputFile.existsAsFile())
    {
        if (inputFile.getSize() == 0)
            return R::fail ("Input file is empty: " + input);
        if (! isSupportedAudioFileExtension (inputFile.getFileExtension()))
            return R::fail (checkInputFormatSupported (inputFile));
    }
    else if (inputFile.isDirectory())
    {
        if (! modeFolderHoldsAudioFile (inputFile))
            return R::fail ("No audio files found in input directory: " + input);
    }
    else
    {
        return R::fail ("Input path does not exist: " + input);
    }

    const auto preset = getPresetArgument();
    if (preset.isEmpty())
        return R::fail ("Batch processing requires --preset argument specifying a preset name or .sorvelfx file path");
    if (looksLikePath (preset))
    {
        auto checkedPreset = requireNormalizedAbsolutePath (preset);
        if (checkedPreset.error.isNotEmpty())
            return R::fail (checkedPreset.error);
        if (! checkedPreset.file.existsAsFile())
            return R::fail ("Preset file does not exist: " + preset);
        if (! checkedPreset.file.getFileExtension().equalsIgnoreCase (".sorvelfx"))
            return R::fail ("Preset file must have .sorvelfx extension: " + preset);
    }

    if (auto outputDir = options["output-dir"]; outputDir.isNotEmpty())
    {
        auto checkedOutput = requireNormalizedAbsolutePath (outputDir);
        if (checkedOutput.error.isNotEmpty())
            return R::fail (checkedOutput.error);
        if (checkedOutput.file.exists() && ! checkedOutput.file.isDirectory())
            return R::fail ("Output path exists but is not a directory: " + outputDir);
    }

    for (int i = 0; i < batchOutputOptions.size(); ++i)
        if (auto r = sorvel::validateOutputOptions (batchOutputOptions.getAllKeys()[i], batchOutputOptions.getAllValues()[i]); ! r.isValid)
            return r;
    for (auto& o : outputOverrides)
        if (auto r = sorvel::validateOutputOptions (o.key, o.value); ! r.isValid)
            return r;

    const auto format = options["output-format"].toLowerCase();
    if ((format == "aiff" || format == "flac") && isOutputBitDepth32Float())
        return R::fail (format.toUpperCase() + " does not support 32-bit float. Use 16-bit or 24-bit, or switch to WAV for 32-bit float.");

    return R::ok();
}

CommandLineParser::ValidationResult CommandLineParser::validateGuiArguments() const
{
    using R = ValidationResult;

    for (auto& path : audioFiles)
    {
        auto checked = requireNormalizedAbsolutePath (path);
        if (checked.error.isNotEmpty())
            return R::fail (checked.error);
        if (! checked.file.existsAsFile())
            return R::fail ("Audio file does not exist: " + path);
        if (! isSupportedAudioFileExtension (checked.file.getFileExtension()))
            return R::fail (checkInputFormatSupported (checked.file));
    }

    for (auto& path : positionalPaths)
    {
        auto checked = requireNormalizedAbsolutePath (path);
        if (checked.error.isNotEmpty())
            return R::fail (checked.error);
        if (checked.file.existsAsFile())
            return R::fail (checkInputFormatSupported (checked.file));
    }

    if (auto preset = options["load-preset"]; options.containsKey ("load-preset") && looksLikePath (preset))
    {
        auto checked = requireNormalizedAbsolutePath (preset);
        if (checked.error.isNotEmpty())
            return R::fail (checked.error);
        if (! checked.file.existsAsFile())
            return R::fail ("GUI preset not found: " + preset);
    }

    return R::ok();
}

juce::String CommandLineParser::checkInputFormatSupported (const juce::File& file)
{
    auto extension = file.getFileExtension();
    while (extension.startsWithChar ('.'))
        extension = extension.substring (1);
    extension = extension.isEmpty() ? juce::String ("UNKNOWN") : extension.toUpperCase();

    juce::StringArray listed;
    for (auto e : buildReadableAudioExtensionList())
    {
        while (e.startsWithChar ('.'))
            e = e.substring (1);
        listed.add (e);
    }
    return extension + " input is not supported by this build. Supported input formats: " + listed.joinIntoString (", ");
}

int CommandLineParser::classifyBatchProcessToken (const juce::String& argument)
{
    if (! argument.startsWith ("--"))
        return 0;

    const auto body = argument.substring (2);
    const auto eq = body.indexOfChar ('=');
    const auto name = eq >= 1 ? body.substring (0, eq) : body;
    if (resolveFlagName (name) != "batch-process")
        return 0;
    if (eq < 1)
        return 1;

    bool on = false;
    if (! parseBooleanText (unquoteArgumentText (body.substring (eq + 1)).trim(), on))
        return 0;
    return on ? 1 : 2;
}

bool CommandLineParser::requestsBatchProcess (const juce::StringArray& arguments)
{
    bool requested = false;
    for (auto& argument : arguments)
        if (auto state = classifyBatchProcessToken (argument); state != 0)
            requested = state == 1;
    return requested;
}

} // namespace sorvel
