// Saving presets: the tree from a graph, validation, backup and the atomic write.

#include "PresetSerializer.h"

#include "PresetBackups.h"

#include <sorvel_core/Models/SorvelPresetSchema.h>
#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/SorvelfxAtomicWriter.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <mutex>

std::mutex& PresetSerializer::serializerMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace
{
    /**
        After a failed write: the writer never touches the destination when it
        fails, so an original that still matches its backup is simply kept and
        the backup goes. Only a destination that differs from (or lost) its
        backup is restored, and the backup is deleted only once the restore is
        verified; otherwise it stays for the user to recover.
    */
    void settlePresetBackupAfterFailedWrite (const juce::File& file, const juce::File& backup, bool mayRestore)
    {
        if (backup == juce::File() || ! backup.existsAsFile())
            return;

        if (file.existsAsFile() && file.hasIdenticalContentTo (backup))
        {
            backup.deleteFile();
            return;
        }

        if (! mayRestore)
            return;

        if (sorvel::copySorvelfxNormalized (backup, file, {}).wasOk() && file.hasIdenticalContentTo (backup))
            backup.deleteFile();
    }

    void deletePresetBackupIfAny (const juce::File& backup)
    {
        if (backup != juce::File() && backup.existsAsFile())
            backup.deleteFile();
    }
}

juce::ValueTree PresetSerializer::buildPresetTree (sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                                   sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros,
                                                   juce::ValueTree* graphStateOut)
{
    if (observer != nullptr)
        observer->syncVisualNodeStateToGraph();

    auto root = createEmptyPresetTree (info.name, info.author);

    auto metadata = root.getChildWithName ("metadata");
    metadata.setProperty ("name", info.name, nullptr);
    metadata.setProperty ("author", info.author, nullptr);
    metadata.setProperty ("description", info.description, nullptr);
    metadata.setProperty ("category", info.category, nullptr);
    metadata.setProperty ("isReadOnly", info.isReadOnly, nullptr);
    metadata.setProperty ("creationTime", (juce::int64) info.creation.toMilliseconds(), nullptr);
    metadata.setProperty ("lastUsedTime", (juce::int64) info.lastUsed.toMilliseconds(), nullptr);
    metadata.setProperty ("formatVersion",
                          info.formatVersion.isNotEmpty() ? info.formatVersion : juce::String (SorvelPresetSchema::Format::defaultContentVersion),
                          nullptr);
    info.writeBadgeProperties (metadata);

    auto tags = metadata.getChildWithName ("tags");
    tags.removeAllChildren (nullptr);
    for (const auto& tag : info.tags)
    {
        juce::ValueTree t ("tag");
        t.setProperty ("value", tag, nullptr);
        tags.appendChild (t, nullptr);
    }

    auto section = root.getChildWithName ("graph");
    if (graph != nullptr)
    {
        const auto state = graph->saveGraphState (1);
        if (graphStateOut != nullptr)
            *graphStateOut = state.createCopy();

        auto nodes = section.getChildWithName ("nodes");
        nodes.removeAllChildren (nullptr);
        for (const auto& entry : state.getChildWithName ("nodes"))
        {
            auto copy = entry.createCopy();
            const auto id = (unsigned) (int) copy.getProperty ("id", 0);

            if (copy.getProperty ("name").toString().isEmpty())
            {
                auto name = id != 0 ? graph->getNodeDisplayName (id) : juce::String();
                if (name.isEmpty())
                    name = copy.getProperty ("type").toString();
                if (name.isEmpty())
                    name = "Node " + juce::String (id);
                copy.setProperty ("name", name, nullptr);
            }

            if (! copy.hasProperty ("x") || ! copy.hasProperty ("y"))
            {
                juce::Point<double> position;
                if (id == 0 || ! graph->getNodePosition (id, position))
                    position = {};
                if (! copy.hasProperty ("x"))
                    copy.setProperty ("x", position.x, nullptr);
                if (! copy.hasProperty ("y"))
                    copy.setProperty ("y", position.y, nullptr);
            }

            nodes.appendChild (copy, nullptr);
        }

        auto connections = section.getChildWithName ("connections");
        connections.removeAllChildren (nullptr);
        for (const auto& entry : state.getChildWithName ("connections"))
            connections.appendChild (entry.createCopy(), nullptr);

        if (state.hasProperty ("graphVersion"))
            section.setProperty ("graphVersion", state.getProperty ("graphVersion").toString(), nullptr);
        if (state.hasProperty ("activeOutputNode"))
            section.setProperty ("activeOutputNode", state.getProperty ("activeOutputNode"), nullptr);
    }

    if (! section.getChildWithName ("nodes").isValid())
        section.appendChild (juce::ValueTree ("nodes"), nullptr);
    if (! section.getChildWithName ("connections").isValid())
        section.appendChild (juce::ValueTree ("connections"), nullptr);

    if (observer != nullptr)
    {
        juce::ValueTree viewState ("viewState");
        observer->writeEditorState (viewState);
        root.appendChild (viewState, nullptr);
    }

    if (macros != nullptr && ! macros->macros.empty())
        root.appendChild (macros->toValueTree(), nullptr);

    return root;
}

void PresetSerializer::fillMacroSummary (PresetInfo& info, sorvel::IPresetGraphStateSource* graph, const sorvel::macro::MacroSet* macros)
{
    info.macroCount = macros != nullptr ? (int32_t) macros->macros.size() : 0;

    int worst = 0;
    if (graph != nullptr && macros != nullptr)
        for (const auto& macro : macros->macros)
            for (const auto& target : macro.targets)
                worst = juce::jmax (worst, graph->classifyParameterChange ((unsigned) target.nodeId, target.paramId));

    info.worstSafety = juce::jlimit (0, 3, worst);
}

juce::ValueTree PresetSerializer::createPresetTree (sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                                    sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros,
                                                    juce::ValueTree* graphStateOut)
{
    auto summarised = info;
    fillMacroSummary (summarised, graph, macros);
    return buildPresetTree (graph, summarised, observer, macros, graphStateOut);
}

juce::Result PresetSerializer::writeTreeToFileImpl (const juce::ValueTree& preset, const juce::File& file,
                                                    const juce::String& anchorDirectory, const CancelCheck& shouldCancel)
{
    if (shouldCancel && shouldCancel())
        return juce::Result::fail ("Preset save cancelled");

    const auto json = sorvel::valueTreeToJsonVar (preset, SorvelPresetSchema::Format::maxTreeDepth);
    if (json.getDynamicObject() == nullptr)
        return juce::Result::fail ("Preset serialization failed due to excessive ValueTree depth");

    const auto text = sorvel::json::toString (json, sorvel::json::Spacing::multiLine, 15);
    if (text.isEmpty())
        return juce::Result::fail ("Preset serialization produced empty JSON payload");

    if (shouldCancel && shouldCancel())
        return juce::Result::fail ("Preset save cancelled");

    return sorvel::writeSorvelfxAtomic (file, text, anchorDirectory);
}

juce::Result PresetSerializer::writeTreeToFile (const juce::ValueTree& preset, const juce::File& file, const juce::String& anchorDirectory)
{
    return writeTreeToFileImpl (preset, file, anchorDirectory, {});
}

juce::Result PresetSerializer::saveCompletePreset (const juce::File& file, sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                                   sorvel::IPresetStateObserver* observer, bool createBackup)
{
    if (graph == nullptr)
        return juce::Result::fail ("Invalid node graph");

    const std::lock_guard<std::mutex> lock (serializerMutex());
    const auto record = info;
    const auto tree = buildPresetTree (graph, record, observer, nullptr, nullptr);

    juce::File backup;
    if (createBackup && file.existsAsFile())
        backup = createAtomicBackup (file);

    if (const auto error = validateSchema (tree); error.isNotEmpty())
    {
        // The file was not touched; its copy is not needed.
        deletePresetBackupIfAny (backup);
        return juce::Result::fail ("Schema validation failed: " + error);
    }

    const auto written = writeTreeToFileImpl (tree, file, {}, {});
    if (written.failed())
    {
        settlePresetBackupAfterFailedWrite (file, backup, true);
        return written;
    }

    deletePresetBackupIfAny (backup);
    return juce::Result::ok();
}

juce::Result PresetSerializer::savePreset (const juce::File& file, sorvel::IPresetGraphStateSource* graph, const PresetInfo& info,
                                           bool createBackup)
{
    return saveCompletePreset (file, graph, info, nullptr, createBackup);
}

juce::Result PresetSerializer::saveTreeToFile (const juce::File& file, const juce::ValueTree& preset, bool createBackup,
                                               const juce::String& anchorDirectory)
{
    return saveTreeToFile (file, preset, createBackup, anchorDirectory, {});
}

juce::Result PresetSerializer::saveTreeToFile (const juce::File& file, const juce::ValueTree& preset, bool createBackup,
                                               const juce::String& anchorDirectory, const CancelCheck& shouldCancel)
{
    const std::lock_guard<std::mutex> lock (serializerMutex());

    if (shouldCancel && shouldCancel())
        return juce::Result::fail ("Preset save cancelled");

    juce::File backup;
    if (createBackup && file.existsAsFile())
        backup = createAtomicBackup (file);

    if (const auto error = validateSchema (preset); error.isNotEmpty())
    {
        deletePresetBackupIfAny (backup);
        return juce::Result::fail ("Schema validation failed: " + error);
    }

    if (shouldCancel && shouldCancel())
    {
        deletePresetBackupIfAny (backup);
        return juce::Result::fail ("Preset save cancelled");
    }

    const auto written = writeTreeToFileImpl (preset, file, anchorDirectory, shouldCancel);
    if (written.failed())
    {
        settlePresetBackupAfterFailedWrite (file, backup, ! (shouldCancel && shouldCancel()));
        return written;
    }

    deletePresetBackupIfAny (backup);
    return juce::Result::ok();
}
