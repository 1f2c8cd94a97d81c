// Loading presets: bounded read, conversion, validation, and the application
// to a graph on the message thread with rollback.

#include "PresetSerializer.h"

#include <sorvel_core/Models/SorvelPresetSchema.h>
#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/ThreadMarkers.h>
#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <juce_events/juce_events.h>

namespace
{
    /** Restores the graph from its snapshot after a refused preset and reports how that went. */
    juce::Result presetLoadFailWithRollback (sorvel::IPresetGraphStateTarget& graph, const juce::var& snapshot,
                                             sorvel::LoadResult* result, const juce::String& message)
    {
        if (snapshot.getDynamicObject() == nullptr)
            return juce::Result::fail (message);

        bool restored = false;
        try
        {
            restored = graph.loadGraphFromJSON (snapshot);
        }
        catch (...)
        {
            restored = false;
        }

        if (result != nullptr)
            result->rollbackState = restored ? 1 : 2;

        return juce::Result::fail (restored ? message : message + " (rollback failed)");
    }

    /** True when a preset may be applied on this thread: a render context's own
        thread, the message thread, the headless message thread, or a process
        with neither. */
    bool presetLoadMayRunHere()
    {
        using sorvel::threading::HeadlessMessageThread;

        if (sorvel::inlineDispatchMarker())
            return true;

        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
            return true;

        if (HeadlessMessageThread::getRunningInstance() != nullptr)
            return HeadlessMessageThread::isCurrentThreadMessageThread();

        return juce::MessageManager::getInstanceWithoutCreating() == nullptr;
    }

    void resetPresetInfoForMissingMetadata (PresetInfo& info)
    {
        info = PresetInfo();
        info.isJsonFormat = false;
        info.formatVersion = SorvelPresetSchema::Format::defaultContentVersion;
    }
}

juce::Result PresetSerializer::loadPresetTreeIntoGraph (const juce::ValueTree& preset, sorvel::IPresetGraphStateTarget* graph,
                                                        PresetInfo& info, sorvel::IPresetStateObserver* observer,
                                                        const juce::File& sourceFile, sorvel::LoadResult* result,
                                                        sorvel::macro::MacroSet* macrosOut)
{
    if (graph == nullptr)
        return juce::Result::fail ("Preset graph pointer is null");
    if (result != nullptr)
        result->rollbackState = 0;

    if (auto structure = validateGraphSection (preset); structure.failed())
        return structure;

    juce::StringArray notes;
    if (const auto error = validateSchema (preset, &notes); error.isNotEmpty())
        return juce::Result::fail ("Schema validation failed: " + error);
    if (result != nullptr)
        for (const auto& note : notes)
            result->addNote (note);

    const auto metadata = preset.getChildWithName ("metadata");
    if (! metadata.isValid() || ! readMetadata (metadata, info))
        resetPresetInfoForMissingMetadata (info);

    if (info.name.isEmpty())
    {
        const auto stem = sourceFile.existsAsFile() ? sourceFile.getFileNameWithoutExtension() : juce::String();
        info.name = stem.isNotEmpty() ? stem : juce::String ("Untitled Preset");
    }
    if (info.formatVersion.isEmpty())
        info.formatVersion = SorvelPresetSchema::Format::defaultContentVersion;
    info.isJsonFormat = true;
    if (info.lastUsed.toMilliseconds() <= 0)
        info.lastUsed = juce::Time::getCurrentTime();
    if (info.creation.toMilliseconds() <= 0)
        info.creation = juce::Time::getCurrentTime();
    if (info.presetType.isEmpty())
        info.presetType = "node";

    juce::var snapshot;
    try
    {
        snapshot = graph->saveGraphToVar();
    }
    catch (...)
    {
        snapshot = juce::var();
    }

    const auto section = preset.getChildWithName ("graph");
    if (! section.isValid())
        return presetLoadFailWithRollback (*graph, snapshot, result, "Graph section missing from preset tree");

    if (! graph->loadGraphFromValueTree (section, result))
        return presetLoadFailWithRollback (*graph, snapshot, result, "Failed to load graph data");

    snapshot = juce::var();
    if (macrosOut != nullptr)
        *macrosOut = sorvel::macro::MacroSet::fromValueTree (preset.getChildWithName ("macros"));

    const auto viewState = preset.getChildWithName ("viewState");
    if (result != nullptr)
        result->viewStatePresent = viewState.isValid();
    if (observer != nullptr && viewState.isValid())
        observer->readEditorState (viewState);

    return juce::Result::ok();
}

juce::Result PresetSerializer::loadCompletePreset (const juce::File& file, sorvel::IPresetGraphStateTarget* graph, PresetInfo& info,
                                                   sorvel::IPresetStateObserver* observer, sorvel::LoadResult* result)
{
    if (result != nullptr)
        result->rollbackState = 0;
    if (graph == nullptr)
        return juce::Result::fail ("Invalid node graph");
    if (! file.existsAsFile())
        return juce::Result::fail ("Preset file does not exist: " + file.getFullPathName());

    const auto size = file.getSize();
    if (size > SorvelPresetSchema::Format::maxFileBytes)
        return juce::Result::fail ("Preset file exceeds maximum allowed size (" + juce::String (size / 1048576) + " MB)");

    juce::ValueTree tree;
    {
        const std::lock_guard<std::mutex> lock (serializerMutex());

        // The text parser recurses per bracket: nesting and length are bounded
        // before it runs. Arrays count as objects to juce::var, hence the
        // dynamic-object test.
        juce::var json;
        if (sorvel::parseJsonWithLimits (file.loadFileAsString(), json).failed() || json.getDynamicObject() == nullptr)
            return juce::Result::fail ("Failed to parse JSON preset file");

        tree = sorvel::jsonVarToValueTree (json, SorvelPresetSchema::Format::maxTreeDepth);
        if (! tree.isValid())
            return juce::Result::fail ("Failed to convert JSON to ValueTree");

        if (const auto error = validateSchema (tree); error.isNotEmpty())
            return juce::Result::fail ("Schema validation failed: " + error);
    }

    auto applied = juce::Result::ok();
    const auto apply = [&]
    {
        applied = loadPresetTreeIntoGraph (tree, graph, info, observer, file, result);
        return true;
    };

    if (presetLoadMayRunHere())
    {
        apply();
    }
    else
    {
        // The outcome is only read when the invoker reports the call ran to its end.
        auto shared = std::make_shared<juce::Result> (juce::Result::ok());
        auto sharedInfo = std::make_shared<PresetInfo> (info);
        auto sharedResult = std::make_shared<sorvel::LoadResult> (result != nullptr ? *result : sorvel::LoadResult());
        const bool ran = sorvel::MessageThreadInvoker::invokeBlocking (
            [tree, graph, observer, file, shared, sharedInfo, sharedResult, hasResult = result != nullptr]
            {
                *shared = loadPresetTreeIntoGraph (tree, graph, *sharedInfo, observer, file, hasResult ? sharedResult.get() : nullptr);
                return true;
            },
            60000, "PresetSerializer::loadCompletePreset");

        if (! ran)
            return juce::Result::fail ("Timed out waiting for the message thread to load preset graph state");

        applied = *shared;
        info = *sharedInfo;
        if (result != nullptr)
            *result = *sharedResult;
    }

    if (applied.failed())
        return applied;

    info.filePath = file.getFullPathName();
    return juce::Result::ok();
}

juce::Result PresetSerializer::loadPreset (const juce::File& file, sorvel::IPresetGraphStateTarget* graph, PresetInfo& info)
{
    return loadCompletePreset (file, graph, info, nullptr, nullptr);
}
