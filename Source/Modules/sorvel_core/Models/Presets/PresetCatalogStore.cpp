#include "PresetCatalogStore.h"

#include "PresetBackups.h"
#include "PresetFileGuard.h"
#include "PresetManager.h"
#include "PresetSerializer.h"

#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/AppIdentity.h>
#include <sorvel_core/utils/BoundedXml.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <sorvel_core/utils/ValueTreeJsonCodec.h>

#include <set>

namespace
{
const juce::String catalogStoreComponent { "PresetCatalogStore" };
constexpr int catalogStoreWarningIntervalMs = 60000;
constexpr int catalogStoreDeferredSaveMs = 500;
// A catalog holds one element per preset, a few levels deep.
constexpr sorvel::XmlStructureLimits catalogXmlLimits { 64, 1000000 };

void catalogStoreLog (int level, const juce::String& message)
{
    sorvel::logLine (level, catalogStoreComponent, message);
}

void catalogStoreTrace (const juce::String& message)
{
    SORVEL_TRACE ("SORVEL_PRESET_TRACE", catalogStoreComponent, message);
}

/** At most one line per file and reason per minute, process-wide. */
void catalogStoreThrottledWarning (const juce::String& reason, const juce::String& path, const juce::String& message)
{
    if (sorvel::shouldEmitThrottled (catalogStoreComponent + ":" + reason + path, catalogStoreWarningIntervalMs))
        catalogStoreLog (sorvel::LogLevelWarn, message);
}

juce::String catalogStoreKey (const PresetInfo& info)
{
    return sorvel::resolvePathToFile (info.filePath).getFullPathName();
}

bool catalogStoreIsSameOrBelow (const juce::File& file, const juce::File& folder)
{
    return folder != juce::File() && (file == folder || file.isAChildOf (folder));
}

juce::Time catalogStoreParseIsoTime (const juce::String& text)
{
    if (text.trim().isEmpty())
        return juce::Time (0);
    return juce::Time::fromISO8601 (text);
}

bool catalogStoreEnvironmentSet (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {}).trim().isNotEmpty();
}
} // namespace

PresetCatalogStore::PresetCatalogStore (PresetManager& ownerToUse, std::vector<PresetInfo>& listToFill)
    : owner (ownerToUse), list (listToFill)
{
}

PresetCatalogStore::~PresetCatalogStore()
{
    stopTimer();
    savePending = false;
    if (catalogFile != juce::File())
        saveNow();
}

//==============================================================================
juce::File PresetCatalogStore::getCatalogFile()
{
    // The sandbox keeps test and headless runs away from the user's folders.
    juce::File base;
    if (sorvel::shouldUseWorkspaceSandbox())
        base = sorvel::getAppDataRoot().getChildFile ("Caches").getChildFile (sorvel::getProductName());
    else
        base = sorvel::getAppDataFolder().getChildFile ("Caches");

    if (! base.isDirectory())
        base.createDirectory();

    return base.getChildFile ("preset_index").getChildFile ("preset_catalog.xml");
}

bool PresetCatalogStore::isCatalogSavingDisabled()
{
    return catalogStoreEnvironmentSet ("SORVEL_DISABLE_PRESET_CATALOG") || catalogStoreEnvironmentSet ("SORVEL_RUN_UNITTESTS");
}

//==============================================================================
void PresetCatalogStore::loadOrRefresh()
{
    const auto primary = owner.getPresetDirectory();
    if (! primary.isDirectory())
        primary.createDirectory();

    catalogFile = getCatalogFile();
    if (! catalogFile.getParentDirectory().isDirectory())
        catalogFile.getParentDirectory().createDirectory();

    const auto legacy = migrateLegacyCatalog();

    if (catalogFile.existsAsFile())
    {
        if (loadCatalog().failed())
        {
            catalogStoreLog (sorvel::LogLevelWarn, "Failed to load catalog, refreshing presets");
            refreshPresets();
        }
        else
        {
            rescanFactoryPresets();
        }
    }
    else
    {
        catalogStoreTrace ("App-data catalog index not found, refreshing presets");
        refreshPresets();
    }

    if (! legacy.empty())
    {
        copyCatalogOnlyData (legacy, true);
        invalidateOwnerCategories();
    }

    // The legacy catalogs hold favourites and edits that so far live only in
    // memory: they go only once a catalog really reached the disk.
    const auto saved = saveNowWithOutcome();
    if (saved.result.wasOk() && saved.written && catalogFile.existsAsFile())
    {
        for (const auto& folder : owner.getPresetDirectories())
        {
            const auto legacyFile = folder.getChildFile ("preset_catalog.xml");
            if (legacyFile.existsAsFile())
                legacyFile.deleteFile();
        }
    }

    PresetBackups::pruneOldBackups ({ primary }, 7);
}

PresetCatalogStore::EntryMap PresetCatalogStore::migrateLegacyCatalog() const
{
    EntryMap legacy;
    for (const auto& folder : owner.getPresetDirectories())
    {
        const auto file = folder.getChildFile ("preset_catalog.xml");
        if (! file.existsAsFile())
            continue;

        const auto xml = sorvel::parseXmlBounded (file.loadFileAsString(), catalogXmlLimits);
        if (xml == nullptr)
        {
            catalogStoreLog (sorvel::LogLevelWarn, "Failed to parse legacy in-dir catalog: " + file.getFullPathName());
            continue;
        }

        auto tree = juce::ValueTree::fromXml (*xml);
        if (! tree.hasType ("PRESET_CATALOG"))
        {
            catalogStoreLog (sorvel::LogLevelWarn, "Invalid legacy in-dir catalog structure: " + file.getFullPathName());
            continue;
        }

        sorvel::decodeValueTreeJsonProperties (tree);
        const auto entries = tree.getChildWithName ("PRESETS");
        for (const auto& child : entries)
        {
            if (! child.hasType ("PRESET_INFO") || child.getProperty ("name").toString() == "Default")
                continue;
            const auto info = PresetInfo::fromXml (child);
            legacy[catalogStoreKey (info)] = info;
        }
    }
    return legacy;
}

juce::Result PresetCatalogStore::loadCatalog()
{
    list.clear();
    invalidateOwnerCategories();

    if (! catalogFile.existsAsFile())
    {
        catalogStoreLog (sorvel::LogLevelWarn, "Catalog file not found on load: " + catalogFile.getFullPathName());
        return juce::Result::fail ("Catalog file not found: " + catalogFile.getFullPathName());
    }

    const auto xml = sorvel::parseXmlBounded (catalogFile.loadFileAsString(), catalogXmlLimits);
    if (xml == nullptr)
    {
        const auto message = "Failed to parse catalog XML file: " + catalogFile.getFullPathName();
        catalogStoreLog (sorvel::LogLevelError, message);
        return juce::Result::fail (message);
    }

    auto tree = juce::ValueTree::fromXml (*xml);
    if (tree.isValid())
        sorvel::decodeValueTreeJsonProperties (tree);

    if (! tree.isValid() || ! tree.hasType ("PRESET_CATALOG"))
    {
        const auto message = "Invalid catalog structure in file: " + catalogFile.getFullPathName();
        catalogStoreLog (sorvel::LogLevelError, message);
        return juce::Result::fail (message);
    }

    readCatalogXml (tree);
    catalogStoreTrace ("Catalog loaded successfully with " + juce::String ((int) list.size()) + " preset(s)");
    return juce::Result::ok();
}

void PresetCatalogStore::readCatalogXml (const juce::ValueTree& tree)
{
    if (! tree.hasType ("PRESET_CATALOG"))
        return;

    for (const auto& child : tree.getChildWithName ("PRESETS"))
    {
        if (! child.hasType ("PRESET_INFO"))
            continue;
        if (child.getProperty ("name").toString() == "Default")
        {
            catalogStoreTrace ("Skipping Default preset found in catalog file");
            continue;
        }
        list.push_back (PresetInfo::fromXml (child));
    }
    invalidateOwnerCategories();
}

//==============================================================================
juce::StringArray PresetCatalogStore::normalisePresetTags (const juce::StringArray& tags)
{
    juce::StringArray limited;
    for (int i = 0; i < juce::jmin (64, tags.size()); ++i)
        limited.add (tags[i].substring (0, 128));
    return limited;
}

PresetInfo PresetCatalogStore::buildRecordFromMetadata (const juce::var& metadata, const juce::File& file)
{
    PresetInfo info;
    info.name = metadata.getProperty ("name", {}).toString();
    info.description = metadata.getProperty ("description", {}).toString();
    info.category = metadata.getProperty ("category", {}).toString();
    info.author = metadata.getProperty ("author", {}).toString();
    info.tags = normalisePresetTags (PresetSerializer::parseTags (metadata.getProperty ("tags", {})));
    info.creation = catalogStoreParseIsoTime (metadata.getProperty ("creationDate", {}).toString());
    info.lastUsed = catalogStoreParseIsoTime (metadata.getProperty ("lastModified", {}).toString());
    info.filePath = file.getFullPathName();
    info.sourceDir = file.getParentDirectory().getFullPathName();
    info.formatVersion = metadata.getProperty ("formatVersion", "3.0").toString();
    info.isJsonFormat = true;
    info.isReadOnly = (bool) metadata.getProperty ("isReadOnly", false);
    info.curated = (bool) metadata.getProperty ("curated", false);
    info.verifiedBy = metadata.getProperty ("verifiedBy", {}).toString();
    info.macroCount = juce::jmax (0, (int) metadata.getProperty ("macroCount", 0));
    info.worstSafety = juce::jlimit (0, 3, (int) metadata.getProperty ("worstSafety", 0));
    return info;
}

void PresetCatalogStore::scanPresetDirectories (const juce::Array<juce::File>& folders)
{
    juce::Array<juce::File> candidates;
    for (const auto& folder : folders)
    {
        if (! folder.isDirectory())
        {
            catalogStoreThrottledWarning ("scan-missing-monitored-dir:", folder.getFullPathName(),
                                          "Skipping unavailable monitored preset directory during scan: " + folder.getFullPathName());
            continue;
        }

        catalogStoreTrace ("Scanning directory for presets: " + folder.getFullPathName());
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            if (entry.getFile().getFileExtension().equalsIgnoreCase (".sorvelfx"))
                candidates.add (entry.getFile());
    }

    catalogStoreTrace ("Found " + juce::String (candidates.size()) + " potential preset file(s) across scan dirs");

    for (const auto& file : candidates)
    {
        const auto fileName = file.getFileName();
        const auto path = file.getFullPathName();

        if (fileName.equalsIgnoreCase ("Default.sorvelfx"))
        {
            catalogStoreTrace ("Skipping reserved file during scan: " + fileName);
            continue;
        }

        const auto read = sorvel::readPresetJsonBounded (file);
        switch (read.status)
        {
            case sorvel::PresetReadStatus::ok:
                break;
            case sorvel::PresetReadStatus::oversize:
                catalogStoreThrottledWarning ("scan-oversize:", path, "Skipping oversize preset file during scan: " + fileName);
                continue;
            case sorvel::PresetReadStatus::structureBomb:
                catalogStoreThrottledWarning ("scan-structure-bomb:", path, "Skipping structurally-abusive preset file during scan: " + fileName);
                continue;
            case sorvel::PresetReadStatus::missing:
            case sorvel::PresetReadStatus::invalidJson:
                catalogStoreThrottledWarning ("scan-invalid-json:", path, "Skipping invalid preset file during scan: " + fileName);
                continue;
        }

        const auto metadata = read.json.getProperty ("metadata", {});
        if (metadata.getDynamicObject() == nullptr)
        {
            catalogStoreThrottledWarning ("scan-missing-metadata:", path, "Skipping preset file missing metadata during scan: " + fileName);
            continue;
        }

        if (metadata.getProperty ("name", {}).toString().isEmpty())
        {
            catalogStoreThrottledWarning ("scan-missing-name:", path, "Skipping preset file missing metadata.name during scan: " + fileName);
            continue;
        }

        const bool duplicate = std::any_of (list.begin(), list.end(),
                                            [&] (const PresetInfo& e) { return catalogStoreKey (e) == path; });
        if (duplicate)
        {
            catalogStoreTrace ("Skipping duplicate preset during scan: path=" + path);
            continue;
        }

        list.push_back (buildRecordFromMetadata (metadata, file));
        catalogStoreTrace ("Added preset from scan: " + list.back().name);
    }
}

//==============================================================================
bool PresetCatalogStore::isInFactoryFolder (const PresetInfo& entry, const juce::File& factory) const
{
    return entry.filePath.isNotEmpty() && catalogStoreIsSameOrBelow (sorvel::resolvePathToFile (entry.filePath), factory);
}

void PresetCatalogStore::snapshotEntriesByPath (EntryMap& factoryEntries, EntryMap& userEntries) const
{
    const auto factory = owner.getFactoryPresetsFolder();
    for (const auto& entry : list)
    {
        if (entry.filePath.isEmpty())
            continue;
        if (factory != juce::File() && isInFactoryFolder (entry, factory))
            factoryEntries[catalogStoreKey (entry)] = entry;
        else
            userEntries[catalogStoreKey (entry)] = entry;
    }
}

void PresetCatalogStore::copyCatalogOnlyData (const EntryMap& source, bool includeTexts)
{
    const auto factory = owner.getFactoryPresetsFolder();
    for (auto& entry : list)
    {
        const auto found = source.find (catalogStoreKey (entry));
        if (found == source.end())
            continue;

        entry.isFavorite = found->second.isFavorite;
        const bool isFactory = factory != juce::File()
                               && sorvel::isSameOrInsideDirectory (sorvel::resolvePathToFile (entry.filePath), factory);
        if (includeTexts && ! isFactory)
        {
            entry.category = found->second.category;
            entry.author = found->second.author;
            entry.description = found->second.description;
            entry.tags = found->second.tags;
        }
    }
}

void PresetCatalogStore::restoreUserEdits (const EntryMap& userEntries, const EntryMap& factoryEntries)
{
    copyCatalogOnlyData (userEntries, true);
    invalidateOwnerCategories();
    copyCatalogOnlyData (factoryEntries, false);
}

juce::File PresetCatalogStore::getFactoryScanDirectory() const
{
    const auto factory = owner.getFactoryPresetsFolder();
    if (factory.getFullPathName().isNotEmpty() && ! factory.isDirectory())
        catalogStoreThrottledWarning ("scan-missing-factory-dir:", factory.getFullPathName(),
                                      "Skipping unavailable factory preset directory during scan: " + factory.getFullPathName());
    return factory;
}

void PresetCatalogStore::refreshPresets()
{
    EntryMap factoryEntries, userEntries;
    snapshotEntriesByPath (factoryEntries, userEntries);

    list.clear();
    invalidateOwnerCategories();

    auto folders = owner.getPresetDirectories();
    const auto factory = getFactoryScanDirectory();
    if (factory.isDirectory() && ! folders.contains (factory))
        folders.add (factory);

    scanPresetDirectories (folders);

    // Factory presets stay listed while their folder is unavailable.
    if (! getFactoryScanDirectory().isDirectory())
    {
        std::set<juce::String> listed;
        for (const auto& entry : list)
            listed.insert (catalogStoreKey (entry));
        for (const auto& [key, entry] : factoryEntries)
            if (listed.count (key) == 0)
                list.push_back (entry);
    }

    restoreUserEdits (userEntries, factoryEntries);

    if (const auto saved = saveNow(); saved.failed())
        catalogStoreLog (sorvel::LogLevelError, "Failed to save catalog after refresh: " + saved.getErrorMessage());

    owner.notifyPresetsListChangedAsync();
    catalogStoreTrace ("Preset refresh complete");
}

void PresetCatalogStore::rescanFactoryPresets()
{
    const auto factory = getFactoryScanDirectory();
    if (! factory.isDirectory())
        return;

    EntryMap oldFactory;
    for (const auto& entry : list)
        if (isInFactoryFolder (entry, factory))
            oldFactory[catalogStoreKey (entry)] = entry;

    const auto backup = list;
    list.erase (std::remove_if (list.begin(), list.end(), [&] (const PresetInfo& e) { return isInFactoryFolder (e, factory); }),
                list.end());

    scanPresetDirectories ({ factory });

    const bool foundAny = std::any_of (list.begin(), list.end(), [&] (const PresetInfo& e) { return isInFactoryFolder (e, factory); });
    if (factory.isDirectory() && (oldFactory.empty() || foundAny))
    {
        copyCatalogOnlyData (oldFactory, false);
        removeStaleFactoryCopies (factory);
        invalidateOwnerCategories();
    }
    else
    {
        // A factory folder that yields nothing keeps the catalogued factory presets.
        list = backup;
    }
}

void PresetCatalogStore::removeStaleFactoryCopies (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& entry : list)
        if (isInFactoryFolder (entry, folder))
            names.insert (entry.name);

    const auto presetFolders = owner.getPresetDirectories();
    const auto before = list.size();
    list.erase (std::remove_if (list.begin(), list.end(), [&] (const PresetInfo& e)
    {
        if (! e.isReadOnly || isInFactoryFolder (e, folder) || names.count (e.name) == 0)
            return false;
        juce::File own;
        if (e.sourceDir.isNotEmpty())
            own = sorvel::resolvePathToFile (e.sourceDir);
        else if (e.filePath.isNotEmpty())
            own = sorvel::resolvePathToFile (e.filePath).getParentDirectory();
        else
            return false;
        for (const auto& presetFolder : presetFolders)
            if (sorvel::isSameOrInsideDirectory (own, presetFolder))
                return false;
        return true;
    }), list.end());

    if (list.size() != before)
        invalidateOwnerCategories();
}

//==============================================================================
juce::ValueTree PresetCatalogStore::createCatalogTree (const std::vector<PresetInfo>& entries)
{
    juce::ValueTree tree ("PRESET_CATALOG");
    tree.setProperty ("version", "1.1", nullptr);
    juce::ValueTree presetsTree ("PRESETS");
    for (const auto& entry : entries)
        presetsTree.appendChild (entry.toXml(), nullptr);
    tree.appendChild (presetsTree, nullptr);
    return tree;
}

juce::ValueTree PresetCatalogStore::createCatalogTree() const
{
    return createCatalogTree (list);
}

juce::Result PresetCatalogStore::saveNow()
{
    return saveNowWithOutcome().result;
}

PresetCatalogStore::SaveOutcome PresetCatalogStore::saveNowWithOutcome()
{
    return writeCatalog (catalogFile, createCatalogTree());
}

juce::Result PresetCatalogStore::saveCatalog (const juce::File& file, const juce::ValueTree& tree)
{
    return writeCatalog (file, tree).result;
}

PresetCatalogStore::SaveOutcome PresetCatalogStore::writeCatalog (const juce::File& file, const juce::ValueTree& tree)
{
    SaveOutcome outcome;
    if (isCatalogSavingDisabled())
    {
        outcome.skipped = true;
        return outcome;
    }

    const auto fail = [&outcome] (const juce::String& logText, const juce::String& failureText)
    {
        catalogStoreLog (sorvel::LogLevelError, logText);
        outcome.result = juce::Result::fail (failureText);
        return outcome;
    };

    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
    {
        if (folder.createDirectory().failed())
            return fail ("Failed to create catalog directory: " + folder.getFullPathName(),
                         "Failed to create catalog directory: " + folder.getFullPathName());
    }
    else if (! folder.hasWriteAccess())
    {
        return fail ("Catalog directory not writable: " + folder.getFullPathName(),
                     "Catalog directory is not writable: " + folder.getFullPathName());
    }

    auto encoded = tree.createCopy();
    sorvel::encodeValueTreeJsonProperties (encoded);
    const auto xml = encoded.createXml();
    if (xml == nullptr)
        return fail ("Failed to create XML for catalog", "Failed to create XML for catalog.");

    // The temporary sibling replaces the target in one rename, so a failed
    // write never damages the catalog already there.
    juce::TemporaryFile temp (file);
    if (! xml->writeTo (temp.getFile()))
        return fail ("Failed to write catalog to temporary file: " + temp.getFile().getFullPathName(),
                     "Failed to write catalog to temporary file.");

    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("Failed to overwrite catalog file with temporary file: " + file.getFullPathName(),
                     "Failed to overwrite catalog file: " + file.getFullPathName());

    outcome.written = true;
    return outcome;
}

//==============================================================================
void PresetCatalogStore::scheduleDeferredSave()
{
    savePending = true;
    startTimer (catalogStoreDeferredSaveMs);
}

void PresetCatalogStore::timerCallback()
{
    stopTimer();
    if (savePending.exchange (false))
        if (const auto saved = saveNow(); saved.failed())
            catalogStoreLog (sorvel::LogLevelError, "Deferred catalog save failed: " + saved.getErrorMessage());
}

void PresetCatalogStore::invalidateOwnerCategories()
{
    owner.invalidateCategories();
}
