#pragma once

#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_engine_bridge/utils/ProgressDispatcher.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SorvelNodeGraph;

namespace sorvel
{

/**
    The options of one headless batch run: input, preset, where outputs go,
    overrides, worker count and the user's safety switches. The command line
    fills it through createProcessingOptions; suites build it directly and set
    what no option reaches (the time limit, the cancellation check, the
    headless test mode). A plain value type; a copy duplicates both callbacks.
*/
struct BatchProcessingOptions
{
    juce::File inputPath;
    juce::File presetFile;                 ///< empty while the preset is only known by name
    juce::String presetArgument;           ///< a catalog name, or the full path of presetFile
    bool presetFromCatalog = false;
    juce::File outputDirectory;            ///< empty: each output node's own folder rule
    juce::StringPairArray renderOverrides { true };  ///< keys compared without case
    juce::StringPairArray userTokens { true };
    int maxThreads = 4;
    bool showProgress = false;
    bool verbose = false;
    std::function<void (const ProgressDispatcher::ProgressInfo&)> progressCallback;
    bool dryRun = false;
    juce::StringArray outputSelection;     ///< empty: every output node
    juce::File logFile;
    bool pluginScannerSubprocess = false;
    juce::String pluginScannerToken;
    std::vector<CommandLineParser::OutputOverride> outputOverrides;  ///< command-line order
    std::vector<uint32_t> resolvedOutputNodeIds;  ///< when not empty, replaces outputSelection
    bool headlessTestMode = false;
    bool forceFullGraphProcessing = false;
    std::optional<bool> preserveSpaces;
    bool overwriteOutputs = false;
    bool inPlace = false;
    bool failFast = false;
    bool pathTemplateOverridesOutputDir = false;
    std::optional<int64_t> timeoutMs;      ///< time limit of the whole run
    std::function<bool()> cancellationCheck;

    /** Whether an override sets the path template of this output. */
    bool hasPathTemplateOverride (uint32_t outputNodeId, const juce::String& outputName) const;
};

/** What createProcessingOptions gives back: the options filled so far, and
    valid only when every step passed (errorMessage says which did not). */
struct ProcessingOptionsResult
{
    BatchProcessingOptions options;
    bool valid = false;
    juce::String errorMessage;
};

/** Fills the options of a batch from a parsed command line. Reads the parser
    and the file system and changes nothing; the first failing step ends it. */
ProcessingOptionsResult createProcessingOptions (const CommandLineParser& parser);

/** Same as createProcessingOptions; the application-object road calls it so. */
inline ProcessingOptionsResult parseProcessingOptions (const CommandLineParser& parser)
{
    return createProcessingOptions (parser);
}

/** The numeric part of output target matching: "0x" hexadecimal or plain decimal digits equal to the id. */
bool matchesNumericNodeId (uint32_t nodeId, const juce::String& text);

/** One rule for --output selections and --output-override targets: "*" or
    "all", the name (any case, or a wildcard pattern), the id as a number,
    "id:" + number or "#" + number. Quotes around the target are dropped. */
bool matchesOutputTarget (const juce::String& target, uint32_t nodeId, const juce::String& outputName);

/** The output node ids (sorted) of the graph that the selection names; an
    empty selection takes all. Entries that name nothing go to unmatched. */
std::vector<uint32_t> resolveSelectedOutputNodes (const juce::StringArray& selection, SorvelNodeGraph& graph,
                                                  juce::StringArray& unmatched);

} // namespace sorvel
