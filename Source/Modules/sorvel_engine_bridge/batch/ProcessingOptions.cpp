#include "ProcessingOptions.h"

#include <sorvel_core/cli/CommandLinePaths.h>
#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>

#include <algorithm>

namespace sorvel
{

namespace
{
    /** One pair of surrounding quotes off, then trimmed. */
    juce::String processingOptionsUnquotedTarget (const juce::String& text)
    {
        auto t = text;
        if (t.length() >= 2 && ((t.startsWithChar ('"') && t.endsWithChar ('"'))
                                || (t.startsWithChar ('\'') && t.endsWithChar ('\''))))
            t = t.substring (1, t.length() - 1);
        return t.trim();
    }

    bool processingOptionsIsAllTarget (const juce::String& target)
    {
        return target == "*" || target.equalsIgnoreCase ("all");
    }
}

bool matchesNumericNodeId (uint32_t nodeId, const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;

    if (t.startsWith ("0x"))
    {
        const auto digits = t.substring (2);
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789abcdefABCDEF") || digits.length() > 8)
            return false;
        return (uint32_t) digits.getHexValue64() == nodeId;
    }

    if (! t.containsOnly ("0123456789") || t.length() > 10)
        return false;
    return t.getLargeIntValue() == (juce::int64) nodeId;
}

bool matchesOutputTarget (const juce::String& rawTarget, uint32_t nodeId, const juce::String& outputName)
{
    const auto target = processingOptionsUnquotedTarget (rawTarget);
    if (target.isEmpty())
        return false;
    if (processingOptionsIsAllTarget (target))
        return true;
    if (outputName.isNotEmpty() && outputName.equalsIgnoreCase (target))
        return true;
    if (outputName.isNotEmpty() && target.containsAnyOf ("*?") && outputName.matchesWildcard (target, true))
        return true;
    if (matchesNumericNodeId (nodeId, target))
        return true;
    if (target.startsWithIgnoreCase ("id:") && matchesNumericNodeId (nodeId, target.substring (3)))
        return true;
    return target.startsWithChar ('#') && matchesNumericNodeId (nodeId, target.substring (1));
}

bool BatchProcessingOptions::hasPathTemplateOverride (uint32_t outputNodeId, const juce::String& outputName) const
{
    if (renderOverrides.containsKey ("output-path-template"))
        return true;

    return std::any_of (outputOverrides.begin(), outputOverrides.end(), [&] (const auto& o)
    {
        return o.key.trim().equalsIgnoreCase ("output-path-template")
            && matchesOutputTarget (o.target, outputNodeId, outputName);
    });
}

std::vector<uint32_t> resolveSelectedOutputNodes (const juce::StringArray& selection, SorvelNodeGraph& graph,
                                                  juce::StringArray& unmatched)
{
    std::vector<uint32_t> ids;
    for (auto id : graph.getOutputNodeIds())
        ids.push_back (id);
    std::sort (ids.begin(), ids.end());

    if (selection.isEmpty())
        return ids;

    std::vector<bool> entryMatched ((size_t) selection.size(), false);
    std::vector<uint32_t> taken;
    for (auto id : ids)
    {
        const auto* info = graph.getNodeInfo (id);
        const auto name = info != nullptr ? info->displayName : juce::String();
        bool take = false;
        for (int i = 0; i < selection.size(); ++i)
            if (matchesOutputTarget (selection[i], id, name))
                take = entryMatched[(size_t) i] = true;
        if (take)
            taken.push_back (id);
    }

    for (int i = 0; i < selection.size(); ++i)
    {
        const auto entry = processingOptionsUnquotedTarget (selection[i]);
        if (entry.isNotEmpty() && ! processingOptionsIsAllTarget (entry) && ! entryMatched[(size_t) i])
            unmatched.add (selection[i]);
    }
    return taken;
}

ProcessingOptionsResult createProcessingOptions (const CommandLineParser& parser)
{
    ProcessingOptionsResult result;
    auto& options = result.options;

    auto fail = [&result] (const juce::String& message)
    {
        result.valid = false;
        result.errorMessage = message;
        return result;
    };

    const auto inputText = parser.getOptionValue ("input");
    if (inputText.isEmpty())
        return fail ("Missing required --input argument");
    {
        const auto checked = requireNormalizedAbsolutePath (inputText);
        if (checked.error.isNotEmpty())
            return fail (checked.error);
        options.inputPath = checked.file;
    }

    const auto presetText = parser.getOptionValue ("preset");
    if (presetText.isEmpty())
        return fail ("Missing required --preset argument");
    if (! looksLikePath (presetText.trim()))
    {
        options.presetArgument = presetText;
    }
    else
    {
        const auto checked = requireNormalizedAbsolutePath (presetText);
        if (checked.error.isNotEmpty())
            return fail (checked.error);
        options.presetFile = checked.file;
        options.presetArgument = checked.file.getFullPathName();
        options.presetFromCatalog = false;
        if (! checked.file.existsAsFile() && ! parser.isDryRun())
            return fail ("Preset file not found: " + presetText);
    }

    if (const auto outputDir = parser.getOptionValue ("output-dir"); outputDir.isNotEmpty())
    {
        const auto checked = requireNormalizedAbsolutePath (outputDir);
        if (checked.error.isNotEmpty())
            return fail (checked.error);
        options.outputDirectory = checked.file;
    }

    options.renderOverrides = parser.getBatchOutputOptions();
    options.renderOverrides.setIgnoresCase (true);
    if (parser.hasFlag ("preserve-format"))
        options.renderOverrides.set ("preserve-format", "true");
    else if (parser.hasFlag ("no-preserve-format"))
        options.renderOverrides.set ("preserve-format", "false");
    if (parser.hasFlag ("no-tail"))
        options.renderOverrides.set ("no-tail", "true");

    for (const auto& o : parser.getOutputOverrides())
        options.outputOverrides.push_back (o);

    auto threads = parser.getMaxThreads();
    if (threads < 1)
        threads = 4;
    options.maxThreads = std::min (threads, juce::jmax (1, juce::SystemStats::getNumCpus()));

    options.verbose = parser.hasFlag ("verbose");
    options.showProgress = parser.hasFlag ("progress");
    options.dryRun = parser.hasFlag ("dry-run");
    options.overwriteOutputs = parser.hasFlag ("overwrite-outputs");
    options.inPlace = parser.hasFlag ("in-place");
    options.failFast = parser.hasFlag ("fail-fast");
    // A command-line batch always builds the isolated infrastructure, headless or not.
    options.forceFullGraphProcessing = true;

    if (parser.hasFlag ("no-preserve-spaces"))
        options.preserveSpaces = false;
    else if (parser.hasFlag ("preserve-spaces"))
        options.preserveSpaces = true;

    options.outputSelection = parser.getOutputs();
    options.userTokens = parser.getUserTokens();
    options.userTokens.setIgnoresCase (true);

    if (const auto logFile = parser.getOptionValue ("log-file"); logFile.isNotEmpty())
    {
        const auto checked = requireNormalizedAbsolutePath (logFile);
        if (checked.error.isNotEmpty())
            return fail (checked.error);
        options.logFile = checked.file;
    }

    if (parser.hasFlag ("plugin-scanner-subprocess"))
    {
        options.pluginScannerSubprocess = true;
        options.pluginScannerToken = parser.getOptionValue ("plugin-scanner-token");
    }

    result.valid = true;
    return result;
}

} // namespace sorvel
