#include "PresetManager.h"

#include "PresetFileGuard.h"
#include "PresetManagerLog.h"
#include "PresetSerializer.h"

#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/SorvelfxAtomicWriter.h>

#include <pwd.h>
#include <unistd.h>

namespace
{
void presetEditingLog (int level, const juce::String& message)  { sorvel::presetmanagerlog::presetManagerLog (level, message); }
void presetEditingTrace (const juce::String& message)           { sorvel::presetmanagerlog::presetManagerTrace (message); }

const juce::String presetEditingFactoryRefusal { "Cannot save into the factory presets folder. Choose another location." };

juce::File presetEditingEntryFile (const PresetInfo& info)
{
    return sorvel::resolvePathToFile (info.filePath);
}

juce::Result presetEditingEmptyPathRefusal (const juce::String& name)
{
    const auto first = "Catalog entry for preset '" + name + "' has empty file path. Catalog may be corrupted.";
    presetEditingLog (sorvel::LogLevelError, first);
    return juce::Result::fail (first + " Please run 'Refresh Presets' to rebuild catalog.");
}

/** The author of a new preset: the effective user's login name. */
juce::String presetEditingLogonName()
{
    if (const auto* pw = ::getpwuid (::geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return juce::String::fromUTF8 (pw->pw_name);
    return {};
}

juce::Time presetEditingIsoTime (const juce::var& value)
{
    const auto text = value.toString();
    return text.trim().isEmpty() ? juce::Time (0) : juce::Time::fromISO8601 (text);
}
} // namespace

//==============================================================================
juce::Result PresetManager::checkPresetWritable (const PresetInfo& info, const juce::String& operation)
{
    if (! info.isReadOnly)
        return juce::Result::ok();
    if (operation == "save")
        return juce::Result::fail ("Cannot save or overwrite a read-only preset.");
    if (operation == "delete")
        return juce::Result::fail ("Cannot delete a read-only preset.");
    return juce::Result::fail ("Cannot modify a read-only preset.");
}

juce::Result PresetManager::checkNotFactoryFolder (const juce::File& file) const
{
    const auto factory = getFactoryPresetsFolder();
    if (factory != juce::File() && sorvel::isSameOrInsideDirectory (file, factory))
        return juce::Result::fail (presetEditingFactoryRefusal);
    return juce::Result::ok();
}

juce::Result PresetManager::resolveSaveTarget (const juce::File& file, juce::String* canonicalParent) const
{
    const auto parent = sorvel::canonicalisePath (file.getParentDirectory());
    if (canonicalParent != nullptr)
        *canonicalParent = parent;

    const auto factory = getFactoryPresetsFolder();
    if (factory == juce::File())
        return juce::Result::ok();
    if (file == factory || file.isAChildOf (factory))
        return juce::Result::fail (presetEditingFactoryRefusal);

    const auto canonicalFactory = sorvel::canonicalisePath (factory);
    if (canonicalFactory.isEmpty() || parent.isEmpty())
        return juce::Result::fail (presetEditingFactoryRefusal);

    const auto target = juce::File (parent).getChildFile (file.getFileName());
    const auto factoryFile = juce::File (canonicalFactory);
    if (target == factoryFile || target.isAChildOf (factoryFile))
        return juce::Result::fail (presetEditingFactoryRefusal);
    return juce::Result::ok();
}

juce::Result PresetManager::checkWriteAccess (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return juce::Result::fail ("Cannot create directory: " + folder.getFullPathName());
    if (file.existsAsFile())
        return file.hasWriteAccess() ? juce::Result::ok() : juce::Result::fail ("No write access to file: " + file.getFullPathName());
    return folder.hasWriteAccess() ? juce::Result::ok() : juce::Result::fail ("No write access to directory: " + folder.getFullPathName());
}

bool PresetManager::isNameTakenInDirectory (const juce::String& name, const juce::File& folder) const
{
    for (const auto& entry : presets)
    {
        if (entry.name != name)
            continue;
        const auto entryFolder = entry.filePath.isEmpty() ? getPresetDirectory() : presetEditingEntryFile (entry).getParentDirectory();
        if (entryFolder == folder)
            return true;
    }
    return false;
}

//==============================================================================
juce::Result PresetManager::savePreset (const juce::String& name, const juce::String& description, const juce::String& category,
                                        const juce::String& author, const juce::StringArray& tags)
{
    if (name == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to save Default preset metadata");
        return juce::Result::fail ("Cannot save or overwrite the Default preset.");
    }
    if (name.isEmpty())
    {
        presetEditingLog (sorvel::LogLevelWarn, "Cannot save preset metadata with empty name");
        return juce::Result::fail ("Preset name cannot be empty.");
    }

    const auto target = getPresetFile (name);
    const auto now = juce::Time::getCurrentTime();
    bool isNew = false;

    if (auto* entry = findEntryByName (name))
    {
        if (entry->isReadOnly)
        {
            presetEditingLog (sorvel::LogLevelWarn, "Attempted to save read-only preset metadata");
            return checkPresetWritable (*entry, "save");
        }
        presetEditingTrace ("Updating metadata for existing preset: " + name);
        entry->description = description;
        entry->category = category;
        entry->author = author;
        entry->tags = tags;
        entry->lastUsed = now;
        entry->isJsonFormat = true;
    }
    else
    {
        presetEditingTrace ("Creating new metadata entry for preset: " + name);
        PresetInfo info;
        info.name = name;
        info.description = description;
        info.category = category;
        info.author = author;
        info.tags = tags;
        info.lastUsed = now;
        info.creation = now;
        info.filePath = target.getFullPathName();
        info.isJsonFormat = true;
        presets.push_back (info);
        isNew = true;
    }

    categoriesCacheValid = false;
    if (const auto saved = catalogStore->saveNow(); saved.failed())
    {
        presetEditingLog (sorvel::LogLevelError, "Failed to save updated catalog after metadata change: " + saved.getErrorMessage());
        return saved;
    }
    if (isNew)
        notifyListeners ([] (PresetManagerListener& l) { l.presetsListChanged(); });
    return juce::Result::ok();
}

PresetInfo PresetManager::buildPresetInfoForSave (const juce::String& name, const juce::String& description, const juce::File& file,
                                                  const PresetInfo* existing)
{
    const auto now = juce::Time::getCurrentTime();
    PresetInfo info;
    if (existing != nullptr)
    {
        info = *existing;
        if (description.isNotEmpty())
            info.description = description;
    }
    else
    {
        info.description = description;
        info.creation = now;
        info.author = presetEditingLogonName();
        info.category = "User";
    }
    info.name = name;
    info.filePath = file.getFullPathName();
    info.formatVersion = "3.0";
    info.isJsonFormat = true;
    info.lastUsed = now;
    return info;
}

PreparedPresetSave PresetManager::preparePresetSave (const juce::File& file, const juce::String& name, const juce::String& description,
                                                     sorvel::IPresetUndoableGraph* graph, sorvel::IPresetStateObserver* observer,
                                                     const PresetInfo* existing, const sorvel::macro::MacroSet* macros)
{
    PreparedPresetSave prepared;
    const auto fail = [&prepared] (const juce::Result& r) { prepared.result = r; return prepared; };

    if (graph == nullptr)
        return fail (juce::Result::fail ("Preset graph is required for saving presets"));
    if (name.isEmpty())
        return fail (juce::Result::fail ("Preset name cannot be empty"));
    if (const auto* atTarget = getPresetByPath (file); atTarget != nullptr && atTarget->isReadOnly)
        return fail (checkPresetWritable (*atTarget, "save"));

    const auto factory = getFactoryPresetsFolder();
    if (factory != juce::File())
        prepared.canonicalFactoryFolder = sorvel::canonicalisePath (factory);

    if (const auto notFactory = checkNotFactoryFolder (file); notFactory.failed())
        return fail (notFactory);

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return fail (juce::Result::fail ("Failed to create directory: " + folder.getFullPathName()));

    if (existing == nullptr)
        existing = findFirstEntryNamed (name);

    prepared.info = buildPresetInfoForSave (name, description, file, existing);
    PresetSerializer::fillMacroSummary (prepared.info, graph, macros);
    prepared.presetTree = PresetSerializer::createPresetTree (graph, prepared.info, observer, macros, &prepared.graphState);
    return prepared;
}

juce::Result PresetManager::saveCompletePresetToFile (const juce::File& file, const juce::String& name, const juce::String& description,
                                                      sorvel::IPresetUndoableGraph* graph, sorvel::IPresetStateObserver* observer,
                                                      const PresetInfo* existing, const sorvel::macro::MacroSet* macros)
{
    const auto prepared = preparePresetSave (file, name, description, graph, observer, existing, macros);
    if (prepared.result.failed())
        return prepared.result;

    if (const auto written = PresetSerializer::saveTreeToFile (file, prepared.presetTree, true, {}); written.failed())
    {
        std::printf ("%s\n", ("PresetManager::saveCompletePresetToFile - Failed to serialize preset '" + name + "': "
                              + written.getErrorMessage()).toRawUTF8());
        return written;
    }

    return completePresetSave (file, name, prepared.info);
}

juce::Result PresetManager::saveCompletePresetToFile (const juce::File& file, const juce::String& name, const juce::String& description,
                                                      sorvel::IPresetUndoableGraph* graph, const sorvel::macro::MacroSet* macros)
{
    return saveCompletePresetToFile (file, name, description, graph, nullptr, nullptr, macros);
}

CatalogUpdate PresetManager::prepareCatalogUpdate (const juce::File& file, const juce::String& name, const PresetInfo& info) const
{
    CatalogUpdate update;
    if (! isPresetDirectory (file.getParentDirectory()))
        return update; // an export outside every preset folder never enters the catalog

    auto copy = presets;
    const auto found = std::find_if (copy.begin(), copy.end(), [&] (const PresetInfo& e) { return presetEditingEntryFile (e) == file; });
    if (found != copy.end())
        *found = info;
    else
        copy.push_back (info);

    update.catalogTree = PresetCatalogStore::createCatalogTree (copy);
    update.catalogFile = catalogStore->getStoreFile();
    update.needsWrite = true;
    update.presetName = name;
    update.info = info;
    return update;
}

juce::Result PresetManager::writeCatalogUpdate (const CatalogUpdate& update)
{
    return update.needsWrite ? PresetCatalogStore::saveCatalog (update.catalogFile, update.catalogTree) : juce::Result::ok();
}

void PresetManager::applyCatalogUpdate (const CatalogUpdate& update)
{
    if (! update.needsWrite)
        return;

    const auto file = presetEditingEntryFile (update.info);
    const auto found = std::find_if (presets.begin(), presets.end(), [&] (const PresetInfo& e) { return presetEditingEntryFile (e) == file; });
    if (found != presets.end())
        *found = update.info;
    else
        presets.push_back (update.info);

    categoriesCacheValid = false;
    notifyListeners ([] (PresetManagerListener& l) { l.presetsListChanged(); });
    notifyChangeCallbacks();
}

juce::Result PresetManager::completePresetSave (const juce::File& file, const juce::String& name, const PresetInfo& info)
{
    const auto update = prepareCatalogUpdate (file, name, info);
    if (const auto written = writeCatalogUpdate (update); written.failed())
        return written;
    applyCatalogUpdate (update);
    return juce::Result::ok();
}

juce::Result PresetManager::saveExistingPreset (const juce::String& name, sorvel::IPresetUndoableGraph* graph,
                                                sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros)
{
    if (graph == nullptr)
        return juce::Result::fail ("Preset graph is required for saving presets");
    if (name.isEmpty())
        return juce::Result::fail ("Preset name cannot be empty");
    const auto* found = getPresetByName (name);
    if (found == nullptr)
        return juce::Result::fail ("Preset '" + name + "' not found");
    if (name == "Default")
        return juce::Result::fail ("Cannot save or overwrite the Default preset.");
    if (found->isReadOnly)
        return checkPresetWritable (*found, "save");
    if (found->filePath.isEmpty())
        return presetEditingEmptyPathRefusal (name);

    const auto entry = *found;
    return saveCompletePresetToFile (presetEditingEntryFile (entry), name, entry.description, graph, observer, &entry, macros);
}

juce::Result PresetManager::saveExistingPresetAtPath (const juce::File& file, sorvel::IPresetUndoableGraph* graph,
                                                      sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros)
{
    if (graph == nullptr)
        return juce::Result::fail ("Preset graph is required for saving presets");
    if (file == juce::File())
        return juce::Result::fail ("Preset source file cannot be empty");
    const auto* found = getPresetByPath (file);
    if (found == nullptr)
        return juce::Result::fail ("Preset not found at path: " + file.getFullPathName());
    if (found->name == "Default")
        return juce::Result::fail ("Cannot save or overwrite the Default preset.");
    if (found->isReadOnly)
        return checkPresetWritable (*found, "save");

    const auto entry = *found;
    const auto target = entry.filePath.isNotEmpty() ? presetEditingEntryFile (entry) : file;
    return saveCompletePresetToFile (target, entry.name, entry.description, graph, observer, &entry, macros);
}

juce::Result PresetManager::writePresetJson (const juce::File& file, const juce::var& json)
{
    if (const auto r = checkNotFactoryFolder (file); r.failed())
        return r;
    if (const auto r = checkWriteAccess (file); r.failed())
        return r;
    if (json.getDynamicObject() == nullptr)
        return juce::Result::fail ("Preset JSON must be an object when writing to file: " + file.getFullPathName());

    const auto written = sorvel::writeSorvelfxAtomic (file, sorvel::json::toString (json, sorvel::json::Spacing::multiLine, 15), {});
    if (written.failed())
        presetEditingLog (sorvel::LogLevelError, written.getErrorMessage());
    return written;
}

//==============================================================================
juce::Result PresetManager::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    if (oldName == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to rename Default preset");
        return juce::Result::fail ("Cannot rename the Default preset.");
    }
    if (newName == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to rename a preset to Default");
        return juce::Result::fail ("Cannot rename a preset to 'Default'.");
    }
    if (oldName.isEmpty() || newName.isEmpty())
        return juce::Result::fail ("Preset names cannot be empty.");

    auto* entry = findEntryByName (oldName);
    if (entry == nullptr)
        return juce::Result::fail ("Preset '" + oldName + "' not found.");
    if (entry->isReadOnly)
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to rename read-only preset");
        return checkPresetWritable (*entry, "modify");
    }
    if (oldName == newName)
        return juce::Result::ok();
    if (entry->filePath.isEmpty())
        return presetEditingEmptyPathRefusal (oldName);

    return renamePresetFile (*entry, presetEditingEntryFile (*entry), newName).result;
}

PresetRenameResult PresetManager::renamePresetAtPath (const juce::File& file, const juce::String& newName)
{
    const auto fail = [] (const juce::Result& r) { return PresetRenameResult { r, {} }; };

    if (newName == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to rename a preset to Default");
        return fail (juce::Result::fail ("Cannot rename a preset to 'Default'."));
    }
    if (newName.isEmpty())
        return fail (juce::Result::fail ("Preset names cannot be empty."));
    if (file == juce::File())
        return fail (juce::Result::fail ("Preset source file cannot be empty."));

    auto* entry = findEntryByPath (file);
    if (entry == nullptr)
        return fail (juce::Result::fail ("Preset at '" + file.getFullPathName() + "' not found."));
    if (entry->name == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to rename Default preset");
        return fail (juce::Result::fail ("Cannot rename the Default preset."));
    }
    if (entry->isReadOnly)
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to rename read-only preset");
        return fail (checkPresetWritable (*entry, "modify"));
    }
    if (entry->name == newName)
        return { juce::Result::ok(), file };

    return renamePresetFile (*entry, presetEditingEntryFile (*entry), newName);
}

PresetRenameResult PresetManager::renamePresetFile (PresetInfo& entry, const juce::File& file, const juce::String& newName)
{
    const auto fail = [] (const juce::Result& r) { return PresetRenameResult { r, {} }; };
    const auto folder = file.getParentDirectory();

    for (const auto& other : presets)
        if (&other != &entry && other.name == newName && presetEditingEntryFile (other).getParentDirectory() == folder)
            return fail (juce::Result::fail ("A preset with the name '" + newName + "' already exists."));

    if (file == juce::File())
        return fail (presetEditingEmptyPathRefusal (entry.name));

    if (! folder.isDirectory() && folder.createDirectory().failed())
        return fail (juce::Result::fail ("Cannot create directory for preset rename: " + folder.getFullPathName()));

    const auto target = folder.getChildFile (sanitizePresetFileName (newName) + ".sorvelfx");
    if (target.existsAsFile() && ! isSameExistingFile (target, file))
        return fail (juce::Result::fail ("Cannot rename to '" + newName + "': the target file '" + target.getFileName()
                                         + "' already belongs to another preset."));

    if (const auto r = checkWriteAccess (target); r.failed())
        return fail (r);
    if (const auto r = checkNotFactoryFolder (target); r.failed())
        return fail (r);

    juce::String collected;
    if (file.existsAsFile())
    {
        if (file.moveFileTo (target))
        {
            entry.name = newName;
            entry.filePath = target.getFullPathName();
            catalogStore->scheduleDeferredSave();
            return { juce::Result::ok(), target };
        }
        collected = "Failed to rename preset file (" + file.getFileName() + " to " + target.getFileName() + "). ";
        presetEditingLog (sorvel::LogLevelError, "Failed to rename preset file: " + file.getFullPathName() + " to " + target.getFullPathName());
    }
    else
    {
        presetEditingLog (sorvel::LogLevelWarn, "Preset file not found at catalog path during rename: " + file.getFullPathName());
        collected = "Original preset file not found at: " + file.getFullPathName() + ". ";
    }

    return fail (juce::Result::fail ("Failed to rename preset '" + entry.name + "' to '" + newName + "'. " + collected));
}

//==============================================================================
juce::Result PresetManager::duplicatePreset (const juce::String& name)
{
    if (name == "Default")
        return juce::Result::fail ("Cannot duplicate the Default preset.");

    const auto* found = findEntryByName (name);
    if (found == nullptr)
        return juce::Result::fail ("Preset '" + name + "' not found.");
    const auto source = *found;

    const auto primary = getPresetDirectory();
    auto copyName = name + " (Copy)";
    for (int n = 2; isNameTakenInDirectory (copyName, primary); ++n)
        copyName = name + " (Copy " + juce::String (n) + ")";

    const auto sourceFile = presetEditingEntryFile (source);
    if (! sourceFile.existsAsFile())
        return juce::Result::fail ("Original preset file not found.");

    const auto target = getPresetFile (copyName);
    if (const auto r = checkNotFactoryFolder (target); r.failed())
        return r;

    // Bounded read first: the copy is parsed again below.
    if (const auto read = sorvel::readPresetJsonBounded (sourceFile);
        read.status == sorvel::PresetReadStatus::oversize || read.status == sorvel::PresetReadStatus::structureBomb)
        return juce::Result::fail ("Preset file rejected (" + sorvel::describePresetReadStatus (read.status) + "): " + sourceFile.getFullPathName());

    if (const auto copied = sorvel::copySorvelfxNormalized (sourceFile, target, {}); copied.failed())
        return copied;

    auto read = sorvel::readPresetJsonBounded (target);
    auto* metadata = read.isOk() ? read.json.getProperty ("metadata", {}).getDynamicObject() : nullptr;
    if (metadata == nullptr)
    {
        target.deleteFile();
        return juce::Result::fail ("Copied preset file is missing JSON metadata.");
    }

    metadata->setProperty ("name", copyName);
    metadata->setProperty ("lastModified", juce::Time::getCurrentTime().toISO8601 (true));
    metadata->setProperty ("isReadOnly", false);
    if (const auto written = sorvel::writeSorvelfxAtomic (target, sorvel::json::toString (read.json, sorvel::json::Spacing::singleLine, 15), {});
        written.failed())
    {
        target.deleteFile();
        return juce::Result::fail ("Failed to update copied preset metadata: " + written.getErrorMessage());
    }

    auto copy = source;
    copy.name = copyName;
    copy.filePath = target.getFullPathName();
    copy.creation = juce::Time::getCurrentTime();
    copy.isReadOnly = false;
    presets.push_back (copy);

    categoriesCacheValid = false;
    catalogStore->scheduleDeferredSave();
    notifyChangeCallbacks();
    return juce::Result::ok();
}

//==============================================================================
juce::Result PresetManager::deleteEntryFile (const PresetInfo& entry, const juce::String& missingFileWarning)
{
    const auto file = presetEditingEntryFile (entry);
    juce::String collected;
    bool gone = true;

    if (file.existsAsFile())
    {
        if (! file.deleteFile())
        {
            presetEditingLog (sorvel::LogLevelError, "Failed to delete preset file: " + file.getFullPathName());
            collected = "Failed to delete preset file (" + file.getFileName() + "). ";
            gone = false;
        }
    }
    else
    {
        presetEditingLog (sorvel::LogLevelWarn, missingFileWarning + file.getFullPathName());
    }

    // The entry goes even when the file stays: the catalog must not list a preset the user deleted.
    const auto name = entry.name;
    const auto path = entry.filePath;
    presets.erase (std::remove_if (presets.begin(), presets.end(), [&] (const PresetInfo& e) { return e.name == name && e.filePath == path; }),
                   presets.end());
    categoriesCacheValid = false;

    if (const auto saved = catalogStore->saveNow(); saved.failed())
        presetEditingLog (sorvel::LogLevelError, "Preset files deleted, but failed to save updated catalog: " + saved.getErrorMessage());

    if (! gone)
        return juce::Result::fail ("Failed to delete preset '" + name + "'. " + collected);

    notifyListeners ([] (PresetManagerListener& l) { l.presetsListChanged(); });
    notifyListeners ([&name] (PresetManagerListener& l) { l.presetDeleted (name); });
    notifyChangeCallbacks();
    return juce::Result::ok();
}

juce::Result PresetManager::deletePreset (const juce::String& name)
{
    if (name == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to delete Default preset");
        return juce::Result::fail ("Cannot delete the Default preset.");
    }

    const auto* entry = findFirstEntryNamed (name);
    if (entry == nullptr)
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to delete preset not found in catalog: " + name);
        return juce::Result::fail ("Preset '" + name + "' not found in catalog.");
    }
    if (entry->isReadOnly)
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to delete read-only preset");
        return checkPresetWritable (*entry, "delete");
    }
    if (entry->filePath.isEmpty())
        return presetEditingEmptyPathRefusal (name);

    return deleteEntryFile (PresetInfo (*entry), "Preset file not found at catalog path during delete: ");
}

juce::Result PresetManager::deletePresetByPath (const juce::File& file)
{
    if (file == juce::File())
        return juce::Result::fail ("Cannot delete preset with empty path.");

    const auto found = std::find_if (presets.begin(), presets.end(), [&] (const PresetInfo& e) { return presetEditingEntryFile (e) == file; });
    if (found == presets.end())
        return juce::Result::fail ("Preset not found in catalog: " + file.getFullPathName());
    if (found->name == "Default")
        return juce::Result::fail ("Cannot delete the Default preset.");
    if (found->isReadOnly)
        return checkPresetWritable (*found, "delete");

    return deleteEntryFile (PresetInfo (*found), "Preset file not found at catalog path during path-delete: ");
}

//==============================================================================
juce::Result PresetManager::importPreset (const juce::File& file)
{
    // Every preset read goes through the size limit and the structure check.
    const auto read = sorvel::readPresetJsonBounded (file);
    const auto metadataVar = read.isOk() ? read.json.getProperty ("metadata", {}) : juce::var();
    const auto* metadata = metadataVar.getDynamicObject();

    if (metadata != nullptr && metadataVar.getProperty ("name", {}).toString() == "Default")
    {
        presetEditingLog (sorvel::LogLevelWarn, "Attempted to import a preset named Default");
        return juce::Result::fail ("Cannot import a preset named 'Default'. Please rename the file before importing.");
    }
    if (! file.existsAsFile())
        return juce::Result::fail ("Import file does not exist: " + file.getFullPathName());

    if (! file.getFileExtension().equalsIgnoreCase (".sorvelfx"))
        presetEditingLog (sorvel::LogLevelWarn, "Attempting to import file without .sorvelfx extension: " + file.getFileName()
                                                    + ". Import might fail if format is incorrect.");

    if (read.status == sorvel::PresetReadStatus::oversize || read.status == sorvel::PresetReadStatus::structureBomb)
        return juce::Result::fail ("Import file rejected (" + sorvel::describePresetReadStatus (read.status) + "): " + file.getFileName());
    if (! read.isOk())
        return juce::Result::fail ("Failed to parse import file as JSON: " + file.getFileName());
    if (metadata == nullptr)
        return juce::Result::fail ("Import file missing 'metadata' object: " + file.getFileName());

    const auto metadataName = metadataVar.getProperty ("name", {}).toString();
    if (metadataName.isEmpty())
        return juce::Result::fail ("Import file metadata missing 'name': " + file.getFileName());

    const auto primary = getPresetDirectory();
    auto finalName = metadataName;
    for (int n = 1; isNameTakenInDirectory (finalName, primary); ++n)
        finalName = metadataName + " (" + juce::String (n) + ")";

    const auto target = getPresetFile (finalName);
    target.getParentDirectory().createDirectory();
    if (const auto r = checkNotFactoryFolder (target); r.failed())
        return r;

    if (const auto copied = sorvel::copySorvelfxNormalized (file, target, {}); copied.failed())
        return juce::Result::fail ("Failed to copy import file to presets directory: " + copied.getErrorMessage());

    if (finalName != metadataName)
    {
        auto copy = sorvel::readPresetJsonBounded (target);
        if (auto* copyMetadata = copy.isOk() ? copy.json.getProperty ("metadata", {}).getDynamicObject() : nullptr)
        {
            copyMetadata->setProperty ("name", finalName);
            const auto written = sorvel::writeSorvelfxAtomic (target, sorvel::json::toString (copy.json, sorvel::json::Spacing::multiLine, 15), {});
            if (written.wasOk())
                presetEditingTrace ("Updated name in imported file metadata to: " + finalName);
            else
                presetEditingLog (sorvel::LogLevelWarn, "Failed to update name in imported file metadata after copying: " + written.getErrorMessage());
        }
    }

    PresetInfo info;
    info.name = finalName;
    info.description = metadataVar.getProperty ("description", {}).toString();
    info.category = metadataVar.getProperty ("category", {}).toString();
    info.author = metadataVar.getProperty ("author", {}).toString();
    info.tags = PresetSerializer::parseTags (metadataVar.getProperty ("tags", {}));
    info.creation = presetEditingIsoTime (metadataVar.getProperty ("creationDate", {}));
    info.lastUsed = presetEditingIsoTime (metadataVar.getProperty ("lastModified", {}));
    info.filePath = target.getFullPathName();
    info.formatVersion = metadataVar.getProperty ("formatVersion", "3.0").toString();
    info.isJsonFormat = true;
    info.isReadOnly = (bool) metadataVar.getProperty ("isReadOnly", false);
    presets.push_back (info);

    categoriesCacheValid = false;
    catalogStore->saveNow();
    notifyListeners ([] (PresetManagerListener& l) { l.presetsListChanged(); });
    notifyListeners ([&finalName] (PresetManagerListener& l) { l.presetAdded (finalName); });
    notifyChangeCallbacks();
    return juce::Result::ok();
}

//==============================================================================
juce::Result PresetManager::deleteCategory (const juce::String& category)
{
    if (category.isEmpty() || category == "System")
        return juce::Result::fail ("Cannot delete this category.");
    return renameCategoryEntries (category, "Uncategorized", "deleting");
}

juce::Result PresetManager::renameCategory (const juce::String& oldCategory, const juce::String& newCategory)
{
    if (oldCategory.isEmpty() || newCategory.isEmpty())
        return juce::Result::fail ("Category names cannot be empty.");
    if (oldCategory == "System" || newCategory == "System")
        return juce::Result::fail ("Cannot rename to or from 'System'.");
    return renameCategoryEntries (oldCategory, newCategory, "renaming");
}

juce::Result PresetManager::renameCategoryEntries (const juce::String& from, const juce::String& to, const juce::String& verb)
{
    int skipped = 0;
    for (auto& entry : presets)
    {
        if (entry.category != from)
            continue;
        if (entry.isReadOnly)
            ++skipped;
        else
            entry.category = to;
    }
    if (skipped > 0)
        presetEditingLog (sorvel::LogLevelWarn, "Skipped " + juce::String (skipped) + " read-only preset(s) while " + verb
                                                    + " category '" + from + "'");

    categoriesCacheValid = false;
    catalogStore->scheduleDeferredSave();
    notifyChangeCallbacks();
    return juce::Result::ok();
}

juce::Result PresetManager::editEntry (PresetInfo* entry, const juce::String& notFoundText, bool applyReadOnlyCheck,
                                       const std::function<void (PresetInfo&)>& edit)
{
    if (entry == nullptr)
        return juce::Result::fail (notFoundText);
    if (applyReadOnlyCheck)
        if (const auto r = checkPresetWritable (*entry, "modify"); r.failed())
            return r;
    edit (*entry);
    catalogStore->scheduleDeferredSave();
    return juce::Result::ok();
}

namespace
{
/** The refusals an edit by name runs before the entry is looked up. */
juce::Result presetEditingNameRefusal (const juce::String& name)
{
    return name == "Default" ? juce::Result::fail ("Cannot modify the Default preset.") : juce::Result::ok();
}

juce::Result presetEditingCategoryRefusal (const juce::String& category)
{
    return category == "System" ? juce::Result::fail ("Cannot assign presets to the 'System' category.") : juce::Result::ok();
}

juce::String presetEditingNotFound (const juce::String& name)        { return "Preset '" + name + "' not found."; }
juce::String presetEditingNotFoundAtPath (const juce::File& file)    { return "Preset not found at path: " + file.getFullPathName(); }
} // namespace

juce::Result PresetManager::setPresetCategory (const juce::String& name, const juce::String& category)
{
    if (auto r = presetEditingNameRefusal (name); r.failed()) return r;
    if (auto r = presetEditingCategoryRefusal (category); r.failed()) return r;
    categoriesCacheValid = false;
    return editEntry (findEntryByName (name), presetEditingNotFound (name), true, [&] (PresetInfo& e) { e.category = category; });
}

juce::Result PresetManager::setPresetAuthor (const juce::String& name, const juce::String& author)
{
    if (auto r = presetEditingNameRefusal (name); r.failed()) return r;
    return editEntry (findEntryByName (name), presetEditingNotFound (name), true, [&] (PresetInfo& e) { e.author = author; });
}

juce::Result PresetManager::setPresetDescription (const juce::String& name, const juce::String& description)
{
    if (auto r = presetEditingNameRefusal (name); r.failed()) return r;
    return editEntry (findEntryByName (name), presetEditingNotFound (name), true, [&] (PresetInfo& e) { e.description = description; });
}

juce::Result PresetManager::setPresetTags (const juce::String& name, const juce::StringArray& tags)
{
    if (auto r = presetEditingNameRefusal (name); r.failed()) return r;
    return editEntry (findEntryByName (name), presetEditingNotFound (name), true, [&] (PresetInfo& e) { e.tags = tags; });
}

juce::Result PresetManager::setPresetFavorite (const juce::String& name, bool favorite)
{
    if (auto r = presetEditingNameRefusal (name); r.failed()) return r;
    return editEntry (findEntryByName (name), presetEditingNotFound (name), false, [&] (PresetInfo& e) { e.isFavorite = favorite; });
}

juce::Result PresetManager::setPresetCategoryAtPath (const juce::File& file, const juce::String& category)
{
    if (auto r = presetEditingCategoryRefusal (category); r.failed()) return r;
    categoriesCacheValid = false;
    return editEntry (findEntryByPath (file), presetEditingNotFoundAtPath (file), true, [&] (PresetInfo& e) { e.category = category; });
}

juce::Result PresetManager::setPresetAuthorAtPath (const juce::File& file, const juce::String& author)
{
    return editEntry (findEntryByPath (file), presetEditingNotFoundAtPath (file), true, [&] (PresetInfo& e) { e.author = author; });
}

juce::Result PresetManager::setPresetDescriptionAtPath (const juce::File& file, const juce::String& description)
{
    return editEntry (findEntryByPath (file), presetEditingNotFoundAtPath (file), true, [&] (PresetInfo& e) { e.description = description; });
}

juce::Result PresetManager::setPresetTagsAtPath (const juce::File& file, const juce::StringArray& tags)
{
    return editEntry (findEntryByPath (file), presetEditingNotFoundAtPath (file), true, [&] (PresetInfo& e) { e.tags = tags; });
}

juce::Result PresetManager::setPresetFavoriteAtPath (const juce::File& file, bool favorite)
{
    return editEntry (findEntryByPath (file), presetEditingNotFoundAtPath (file), false, [&] (PresetInfo& e) { e.isFavorite = favorite; });
}
