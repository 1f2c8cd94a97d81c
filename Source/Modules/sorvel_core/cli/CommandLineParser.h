#pragma once

#include "CommandLinePaths.h"
#include "OutputOptionValues.h"
#include <juce_core/juce_core.h>
#include <set>
#include <utility>
#include <vector>

namespace sorvel
{

/** What a command line asks the program to do; stored as an integer. */
enum class CommandLineMode : int
{
    Unset = 0,
    Help = 1,
    HelpJson = 2,
    ListOverrideKeys = 3,
    BatchProcess = 4,
    GUIWithFiles = 5,
    GUIDefault = 6,
    RunTests = 7,
    PluginScannerChild = 8
};

/** Turns the process's argument list, each argument whole as the system
    delivered it, into value options, flags, file lists, overrides and a
    mode; every problem is collected in the ParseResult and reading goes on.
    validate then checks the combination. A plain object used on one thread;
    the working and home folders are fixed at construction, so relative paths
    never depend on a later change of the current directory. */
class CommandLineParser
{
public:
    struct OutputOverride
    {
        juce::String target; ///< output node name
        juce::String key;    ///< canonical override key
        juce::String value;
    };

    struct ParameterOverride
    {
        int nodeId = 0;
        juce::String parameterName;
        juce::String value;
    };

    struct BypassOverride
    {
        int nodeId = 0;
        bool bypassed = true;
    };

    struct ParseResult
    {
        bool success = true;
        juce::String errorMessage; ///< every error so far, one per line
        juce::StringArray errors;
        juce::StringArray warnings;

        void addError (const juce::String& message);
    };

    using ValidationResult = CommandLineValidationResult;

    /** Records the current working folder and the user's home folder. */
    CommandLineParser();

    /** The same with both folders given (suites). */
    CommandLineParser (const juce::String& workingDirectory, const juce::String& homeDirectory);

    /** Reads every argument in order, then decides the mode. A second call adds to the first. */
    ParseResult parse (const juce::StringArray& arguments);

    /** The full check of the parsed combination; the first failure wins.
        Reads the file system, changes nothing and creates nothing. */
    ValidationResult validate() const;
    ValidationResult validateBatchArguments() const;
    ValidationResult validateGuiArguments() const;

    // -- the mode and the flags -------------------------------------------------------
    CommandLineMode getMode() const noexcept { return mode; }
    bool hasFlag (const juce::String& name) const { return flags.count (name) > 0; }
    bool hasHelp() const { return hasFlag ("help"); }
    bool hasProgress() const { return hasFlag ("progress"); }
    bool hasPreserveFormat() const { return hasFlag ("preserve-format"); }
    bool hasPreserveSpaces() const { return hasFlag ("preserve-spaces"); }
    bool hasFailFast() const { return hasFlag ("fail-fast"); }
    bool hasProcessOnlySelected() const { return hasFlag ("process-only-selected"); }
    bool hasAutoRender() const { return hasFlag ("auto-render"); }
    bool hasAutoProcessed() const { return hasFlag ("auto-processed"); }
    bool hasDebugEQTrace() const { return hasFlag ("debug-eq-trace"); }
    bool hasDisablePluginSubprocess() const { return hasFlag ("no-plugin-subprocess"); }
    bool hasExitAfterRender() const { return hasFlag ("exit-after-render"); }
    bool isExitAfterRender() const { return hasExitAfterRender(); }
    bool isDryRun() const { return hasFlag ("dry-run"); }
    bool isBatchMode() const { return hasFlag ("batch-process"); }
    bool isRunTestsMode() const { return hasFlag ("run-tests"); }

    // -- stored values ------------------------------------------------------------------
    juce::String getOptionValue (const juce::String& name) const { return options[name]; }
    juce::String getOutputOptionValue (const juce::String& name) const { return batchOutputOptions[name]; }
    juce::String getInputPath() const { return options["input"]; }
    juce::String getPresetArgument() const { return options["preset"]; }
    juce::String getLoadPresetArgument() const { return options["load-preset"]; }
    juce::String getScanPluginArgument() const { return options["scan-plugin"]; }
    juce::String getOutputFormat() const { return options["output-format"]; }
    const juce::StringPairArray& getOptions() const noexcept { return options; }
    const juce::StringPairArray& getBatchOutputOptions() const noexcept { return batchOutputOptions; }
    const juce::StringArray& getAudioFiles() const noexcept { return audioFiles; }
    const juce::StringArray& getPositionalPaths() const noexcept { return positionalPaths; }
    const juce::StringArray& getOutputs() const noexcept { return outputs; }
    const juce::StringArray& getSelectFilesPatterns() const noexcept { return selectFiles; }
    const juce::StringPairArray& getUserTokens() const noexcept { return userTokens; }
    const std::vector<OutputOverride>& getOutputOverrides() const noexcept { return outputOverrides; }
    const std::vector<ParameterOverride>& getParameterOverrides() const noexcept { return setParams; }
    const std::vector<BypassOverride>& getBypassOverrides() const noexcept { return setBypasses; }
    const juce::StringArray& getUnknownArguments() const noexcept { return unknownArguments; }
    const juce::String& getWorkingDirectory() const noexcept { return workingDirectory; }

    // -- typed output options: 0 when unset --------------------------------------------
    double getOutputSampleRate() const;  ///< -1 for "same"
    bool isOutputSampleRateSame() const { return getOutputSampleRate() == -1.0; }
    int getOutputBitDepth() const;       ///< -999 for "same", -32 for "32float"
    bool isOutputBitDepthSame() const { return getOutputBitDepth() == -999; }
    bool isOutputBitDepth32Float() const { return getOutputBitDepth() == -32; }
    double getTargetLoudness() const;
    int getMaxThreads() const;
    double getTailLength() const;        ///< -1 when unset

    /** A raw path text resolved against this parser's folders, then checked. */
    CheckedPath resolveAndRequirePath (const juce::String& raw) const;
    CheckedPath resolveCheckedPath (const juce::String& raw) const { return resolveAndRequirePath (raw); }

    /** The refusal text for a file whose extension no reader handles. */
    static juce::String checkInputFormatSupported (const juce::File& file);

    // -- text rules the whole command line shares -----------------------------------
    /** (canonical, alias) rows, built once. */
    static const std::vector<std::pair<juce::String, juce::String>>& getOptionAliasTable();

    /** The canonical flag name for a name without dashes, or the empty text. */
    static juce::String resolveFlagName (const juce::String& name);

    /** Empty, true/1/yes/on give true; false/0/no/off false (trimmed, any
        case); the result says whether the text was one of them. */
    static bool parseBooleanText (const juce::String& text, bool& value);

    /** Trimmed and lower-cased, then the override table's key for a key or alias. */
    static juce::String canonicaliseOptionKey (const juce::String& name);

    /** 1 switches batch processing on, 2 off, 0 says nothing about it. */
    static int classifyBatchProcessToken (const juce::String& argument);

    /** Whether the arguments ask for batch processing; the last switch wins. */
    static bool requestsBatchProcess (const juce::StringArray& arguments);
    static bool isBatchProcessRequested (const juce::StringArray& arguments) { return requestsBatchProcess (arguments); }

    /** The lenient tilde expansion of the suites. */
    static juce::String expandTilde (const juce::String& text) { return expandLeadingTilde (text); }

    /** The check of one output option key and value. */
    static ValidationResult validateOutputOptions (const juce::String& key, const juce::String& value)
    {
        return sorvel::validateOutputOptions (key, value);
    }

    /** The stricter standalone check of a target:key:value text. */
    static ValidationResult validateOutputOverrideSpec (const juce::String& spec);

    /** Begins with "-" but not "--", and the rest is digits and dots: a value, not an option. */
    static bool looksLikeNegativeNumber (const juce::String& text);

private:
    void parseArgument (const juce::StringArray& arguments, int& index, ParseResult& result);
    void parseLongOption (const juce::StringArray& arguments, int& index, ParseResult& result);
    void parseShortOption (const juce::StringArray& arguments, int& index, ParseResult& result);
    void parsePositional (const juce::String& token, ParseResult& result);
    void storeValueOption (const juce::String& canonical, const juce::String& token, const juce::String& value, ParseResult& result);

    void setPathOption (const juce::String& name, const juce::String& raw, ParseResult& result);
    void addAudioFileArgument (const juce::String& raw, ParseResult& result);
    void storePresetOption (const juce::String& name, const juce::String& value, ParseResult& result);

    void parseUserTokenArgument (const juce::StringArray& arguments, int& index, ParseResult& result);
    bool parseSelectableTokenOption (const juce::StringArray& arguments, int& index, const juce::String& token, ParseResult& result);
    void parseOutputOverride (const juce::String& spec, ParseResult& result);
    void parseLegacyOutputOverride (const juce::String& token, ParseResult& result);
    void parseSetParam (const juce::String& value, ParseResult& result);
    void parseSetBypass (const juce::String& value, ParseResult& result);

    bool hasGuiInjectionArguments() const;
    void determineMode();

    juce::String workingDirectory;
    juce::String homeDirectory;
    juce::StringPairArray options { true };
    std::set<juce::String> flags;
    juce::StringArray audioFiles;
    juce::StringArray positionalPaths;
    juce::StringArray outputs;
    std::vector<OutputOverride> outputOverrides;
    juce::StringPairArray batchOutputOptions { true };
    juce::StringPairArray userTokens { true };
    CommandLineMode mode = CommandLineMode::Unset;
    juce::StringArray selectFiles;
    std::vector<ParameterOverride> setParams;
    std::vector<BypassOverride> setBypasses;
    juce::StringArray unknownArguments;
};

/** The resolution the batch path and start-up use for a --log-file and the
    like, with the process's folders. */
ResolvedPath resolveCommandLinePath (const juce::String& raw);

} // namespace sorvel
