#include "HeadlessBatchProcessor.h"
#include "RenderOverrides.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/Presets/PresetFileGuard.h>
#include <sorvel_core/Models/Presets/PresetManager.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/interfaces/LoadResult.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <iostream>
#include <set>

namespace sorvel
{

namespace
{
    /** Graph documents in the tree form ({"nodes": {"node": [...]}}) validate like plain arrays. */
    juce::var presetLoadingUnwrapCollection (const juce::var& value, const juce::Identifier& childName)
    {
        if (value.isObject() && value.hasProperty (childName))
        {
            const auto child = value[childName];
            if (child.isArray())
                return child;
            if (child.isObject())
            {
                juce::Array<juce::var> one;
                one.add (child);
                return one;
            }
        }
        return value;
    }

    /** Every preset read of a batch goes through the size limit and the structure check. */
    juce::var presetLoadingReadDocument (const juce::File& file, juce::String& error)
    {
        const auto read = readPresetJsonBounded (file);
        if (! read.isOk())
        {
            error = read.status == PresetReadStatus::invalidJson ? juce::String ("Failed to parse preset file")
                                                                 : "Failed to parse preset file: " + describePresetReadStatus (read.status);
            return {};
        }
        return read.json;
    }

    void presetLoadingWarnUnavailableEffects (const juce::File& presetFile, const LoadResult& report)
    {
        if (report.unavailable.empty() && report.notes.isEmpty())
            return;
        std::cerr << "Warning: preset '" << presetFile.getFileName()
                  << "' has unavailable effects (audio passes through where missing):" << std::endl;
        for (const auto& node : report.unavailable)
        {
            const char* reason = node.reason == UnavailableNode::Reason::MissingPlugin ? "missing plugin"
                               : node.reason == UnavailableNode::Reason::UnknownType ? "unknown type" : "newer schema";
            std::cerr << "  - unavailable node '" << node.originalType << "' (id " << (int) node.nodeId << ", " << reason << ")"
                      << std::endl;
        }
        for (const auto& note : report.notes)
            std::cerr << "  - " << note << std::endl;
    }
}

bool HeadlessBatchProcessor::validatePresetFile (const juce::File& presetFile, juce::String& error, bool quiet)
{
    if (! presetFile.hasFileExtension (".sorvelfx"))
    {
        error = "Preset file must have .sorvelfx extension";
        return false;
    }

    const auto document = presetLoadingReadDocument (presetFile, error);
    if (error.isNotEmpty())
        return false;
    if (! document.isObject())
    {
        error = "Preset file must be valid JSON object";
        return false;
    }
    if (! document.hasProperty ("graph"))
    {
        error = "Preset file must be JSON with a 'graph' object";
        return false;
    }
    const auto graph = document["graph"];
    if (! graph.isObject())
    {
        error = "Preset 'graph' must be a JSON object";
        return false;
    }

    const auto nodes = presetLoadingUnwrapCollection (graph["nodes"], "node");
    const auto connections = presetLoadingUnwrapCollection (graph["connections"], "connection");
    if (! nodes.isArray() || ! connections.isArray())
    {
        error = "Preset graph missing required properties (nodes/connections)";
        return false;
    }
    if (nodes.size() == 0)
    {
        error = "Preset graph has no nodes";
        return false;
    }

    std::set<int> knownIds;
    bool hasInput = false, hasOutput = false;
    int firstOutputId = 0;
    for (const auto& node : *nodes.getArray())
    {
        const auto type = node["type"].toString();
        const int id = (int) node["id"];
        if (id != 0)
            knownIds.insert (id);
        if (type == "Output")
        {
            hasOutput = true;
            if (firstOutputId == 0 && id != 0)
                firstOutputId = id;
        }
        else if (type == "Input")
        {
            hasInput = true;
        }
    }
    if (! hasInput || ! hasOutput)
    {
        error = "Preset graph must contain Input and Output nodes";
        return false;
    }
    if (connections.size() == 0)
    {
        error = "Preset graph has no connections";
        return false;
    }

    const int active = graph.hasProperty ("activeOutputNode") ? (int) graph["activeOutputNode"] : firstOutputId;
    if (active == 0 || knownIds.count (active) == 0)
    {
        error = "Preset graph activeOutputNode is missing or invalid";
        return false;
    }

    for (const auto& connection : *connections.getArray())
        if (knownIds.count ((int) connection["sourceNodeId"]) == 0 || knownIds.count ((int) connection["destNodeId"]) == 0)
        {
            error = "Preset graph contains connection with unknown node IDs";
            return false;
        }

    m_cachedPresetJson = document;
    if (! quiet)
        logVerbose ("=== BATCH DEBUG: Valid Sorvel JSON preset file ===");
    return true;
}

bool HeadlessBatchProcessor::loadGraphFromPresetDocument (const juce::var& document, const juce::File& presetFile)
{
    const auto graph = document["graph"];
    if (! graph.isObject())
    {
        logLine (LogLevelError, "HeadlessBatchProcessor", "HeadlessBatchProcessor: Preset JSON missing 'graph' property");
        return false;
    }
    LoadResult report;
    if (m_nodeGraph == nullptr || ! m_nodeGraph->loadGraphFromVar (graph, true, &report))
        return false;

    presetLoadingWarnUnavailableEffects (presetFile, report);
    m_nodeGraph->synchronizeUnifiedNodesToCores ("HBP::loadPreset");
    m_nodeGraph->flushPendingParameterChangesForRender();
    return true;
}

bool HeadlessBatchProcessor::loadPresetGraph (const juce::File& presetFile, bool quiet)
{
    const bool verbose = m_verbose && ! quiet;
    try
    {
        if (m_headlessTestMode)
        {
            if (m_verbose)
                logVerbose ("=== BATCH: Headless test mode - loading preset ===");
            juce::var document;
            if (m_cachedPresetJson.isObject())
                std::swap (document, m_cachedPresetJson);
            else
            {
                juce::String error;
                document = presetLoadingReadDocument (presetFile, error);
            }
            if (! document.isObject())
            {
                logLine (LogLevelError, "HeadlessBatchProcessor", "HeadlessBatchProcessor: JSON parse returned non-object");
                return false;
            }
            m_presetData = juce::JSON::parse (juce::JSON::toString (document, true));
            if (! loadGraphFromPresetDocument (m_presetData, presetFile))
            {
                logLine (LogLevelError, "HeadlessBatchProcessor", "HeadlessBatchProcessor: Failed to build graph from preset");
                return false;
            }
            if (verbose)
            {
                logVerbose ("=== BATCH: Synced graph parameters after load ===");
                logVerbose ("=== BATCH: Headless mode - cached JSON and built graph with "
                            + juce::String ((int) m_nodeGraph->getAllNodeIds().size()) + " nodes ===");
            }
            return true;
        }

        PresetInfo info;
        juce::StringArray notes;
        auto loaded = PresetManager::loadJsonPresetInternal (presetFile, info, &notes);
        if (loaded.result.failed())
        {
            logLine (LogLevelError, "HeadlessBatchProcessor", "Failed to load preset (JSON required): " + loaded.result.getErrorMessage());
            return false;
        }
        if (! loadGraphFromPresetDocument (loaded.json, presetFile))
            return false;
        if (verbose)
            logVerbose ("HeadlessBatchProcessor: Synced graph parameters after load");
        m_presetData = loaded.json;
        if (verbose)
        {
            logVerbose ("HeadlessBatchProcessor: Preset has " + juce::String ((int) getOutputNodeIds().size()) + " output nodes");
        }
        return true;
    }
    catch (const std::exception& e)
    {
        logLine (LogLevelError, "HeadlessBatchProcessor", "Exception loading preset: " + juce::String (e.what()));
        return false;
    }
}

void HeadlessBatchProcessor::applyRenderOverridesToOutputNodes (const ProcessingOptions& options)
{
    if (m_nodeGraph == nullptr || (options.renderOverrides.size() == 0 && options.outputOverrides.empty()))
        return;

    for (auto id : getOutputNodeIds())
    {
        auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (m_nodeGraph->getNode (id));
        if (output == nullptr)
            continue;

        auto settings = output->getRenderSettings();
        const auto* info = m_nodeGraph->getNodeInfo (id);
        const auto name = info != nullptr ? info->displayName : juce::String();
        applyOutputRenderOverrides (settings, options, id, name, {});

        output->setRenderSettings (settings);

        if (! options.dryRun && (m_verbose || options.verbose))
            logVerbose ("Applied render overrides to output node " + juce::String (id) + " - Format: "
                            + juce::String ((int) settings.fileFormat) + ", SampleRate: " + juce::String ((int) settings.sampleRate)
                            + ", BitDepth: " + juce::String ((int) settings.bitDepth)
                            + ", Normalization: " + juce::String (settings.normalizationType),
                        true);
    }
}

} // namespace sorvel
