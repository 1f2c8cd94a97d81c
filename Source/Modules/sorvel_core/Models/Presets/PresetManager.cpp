#include "PresetManager.h"

#include "PresetFileGuard.h"
#include "PresetManagerLog.h"
#include "PresetSerializer.h"

#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphChangeNotifier.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphStructureEditor.h>
#include <sorvel_core/Models/SorvelPresetSchema.h>
#include <sorvel_core/utils/ISorvelAppServices.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <cwctype>
#include <locale.h>
#include <set>
#include <sys/stat.h>

namespace
{
using sorvel::presetmanagerlog::presetManagerComponent;
using sorvel::presetmanagerlog::presetManagerLog;
using sorvel::presetmanagerlog::presetManagerTrace;

PresetInfo createDefaultPresetRecord()
{
    PresetInfo info;
    info.name = "Default";
    info.description = "Default empty node graph (Input -> Output). Cannot be modified or deleted.";
    info.category = "System";
    info.author = "System";
    info.lastUsed = juce::Time (0);
    info.creation = juce::Time (0);
    info.formatVersion = "3.0";
    info.isJsonFormat = true;
    return info;
}

/** Without services or an override the manager still runs, on a folder of its own. */
juce::File presetManagerPlaceholderFolder()
{
    jassertfalse; // a preset manager without services needs an explicit folder
    presetManagerLog (sorvel::LogLevelError, "Preset manager has no application services; using a placeholder preset folder");
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("SorvelPresets_unconfigured_context");
}

juce::File presetManagerEntryFile (const PresetInfo& info)
{
    return sorvel::resolvePathToFile (info.filePath);
}

juce::Time presetManagerReadTime (const juce::var& value, juce::Time fallback)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return juce::Time ((juce::int64) value);
    if (value.isString() && value.toString().isNotEmpty())
        return juce::Time::fromISO8601 (value.toString());
    return fallback;
}
} // namespace

//==============================================================================
namespace
{
/** Letters and digits of every script: the process may run in the "C"
    locale, which knows only ASCII ones, so a UTF-8 character locale is asked. */
bool presetFileNameKeepsLetter (juce::juce_wchar c)
{
    static const locale_t utf8 = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    if (utf8 != (locale_t) 0)
        return ::iswalnum_l ((wint_t) c, utf8) != 0;
    return std::iswalnum ((wint_t) c) != 0;
}
} // namespace

juce::String sanitizePresetFileName (const juce::String& name)
{
    juce::String result;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (presetFileNameKeepsLetter (c) || c == '_' || c == '-' || c == '.')
            result += juce::String::charToString (c);
        else
            result += "_";
    }

    while (result.endsWithChar ('.'))
        result = result.dropLastCharacters (1);

    if (result.trim().isEmpty())
        result = "preset";

    if (result.length() > 200)
        result = result.substring (0, 200);

    return result;
}

bool isSameExistingFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

//==============================================================================
PresetManager::PresetManager (sorvel::ISorvelAppServices* services)
    : appServices (services)
{
    catalogStore = std::make_unique<PresetCatalogStore> (*this, presets);
    catalogStore->loadOrRefresh();
}

PresetManager::PresetManager (const juce::File& presetDirectory, sorvel::ISorvelAppServices* services)
    : appServices (services), presetDirectoryOverride (presetDirectory)
{
    catalogStore = std::make_unique<PresetCatalogStore> (*this, presets);
    catalogStore->loadOrRefresh();
}

PresetManager::~PresetManager()
{
    // The store's last write must see the whole list; late asynchronous work
    // must find no manager.
    catalogStore.reset();
    masterReference.clear();
}

//==============================================================================
juce::File PresetManager::getPresetDirectory() const
{
    if (presetDirectoryOverride != juce::File())
        return presetDirectoryOverride;
    if (appServices != nullptr)
        return appServices->getPresetDirectory();
    return presetManagerPlaceholderFolder();
}

juce::Array<juce::File> PresetManager::getPresetDirectories() const
{
    if (presetDirectoryOverride != juce::File())
        return { presetDirectoryOverride };
    if (appServices != nullptr)
        return appServices->getPresetDirectories();
    return { presetManagerPlaceholderFolder() };
}

juce::File PresetManager::getFactoryPresetsFolder() const
{
    return appServices != nullptr ? appServices->getFactoryPresetDirectory() : juce::File();
}

juce::File PresetManager::getPresetFile (const juce::String& name) const
{
    return getPresetDirectory().getChildFile (sanitizePresetFileName (name) + ".sorvelfx");
}

bool PresetManager::isPresetDirectory (const juce::File& folder) const
{
    return getPresetDirectories().contains (folder);
}

//==============================================================================
const PresetInfo& PresetManager::getDefaultPreset()
{
    static const PresetInfo defaultPreset = createDefaultPresetRecord();
    return defaultPreset;
}

std::vector<PresetInfo> PresetManager::getAllPresets() const
{
    std::vector<PresetInfo> all;
    all.reserve (presets.size() + 1);
    all.push_back (getDefaultPreset());
    all.insert (all.end(), presets.begin(), presets.end());
    return all;
}

juce::StringArray PresetManager::getAllPresetNames() const
{
    juce::StringArray names { "Default" };
    for (const auto& entry : presets)
        names.add (entry.name);
    return names;
}

const PresetInfo* PresetManager::getPresetByName (const juce::String& name) const
{
    if (name == "Default")
        return &getDefaultPreset();

    const auto folders = getPresetDirectories();
    const auto primary = folders.isEmpty() ? juce::File() : folders.getFirst();

    const PresetInfo* first = nullptr;
    for (const auto& entry : presets)
    {
        if (entry.name != name)
            continue;
        if (first == nullptr)
            first = &entry;
        if (primary == juce::File())
            break;

        juce::File folder;
        if (entry.sourceDir.isNotEmpty())
            folder = sorvel::resolvePathToFile (entry.sourceDir);
        else if (entry.filePath.isNotEmpty())
            folder = presetManagerEntryFile (entry).getParentDirectory();
        if (folder == primary)
            return &entry;
    }
    return first;
}

const PresetInfo* PresetManager::getPresetByPath (const juce::File& file) const
{
    if (file == juce::File())
        return nullptr;

    const auto path = file.getFullPathName();
    for (const auto& entry : presets)
        if (presetManagerEntryFile (entry).getFullPathName() == path)
            return &entry;

    for (const auto& entry : presets)
        if (entry.filePath.isNotEmpty() && isSameExistingFile (presetManagerEntryFile (entry), file))
            return &entry;

    return nullptr;
}

PresetInfo* PresetManager::findEntryByName (const juce::String& name)
{
    auto* found = getPresetByName (name);
    if (found == nullptr || found == &getDefaultPreset())
        return nullptr;
    return const_cast<PresetInfo*> (found);
}

PresetInfo* PresetManager::findEntryByPath (const juce::File& file)
{
    return const_cast<PresetInfo*> (getPresetByPath (file));
}

PresetInfo* PresetManager::findFirstEntryNamed (const juce::String& name)
{
    for (auto& entry : presets)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

bool PresetManager::presetExists (const juce::String& name) const
{
    for (const auto& entry : presets)
    {
        if (entry.name != name)
            continue;
        if (entry.filePath.isEmpty())
        {
            if (sorvel::shouldEmitThrottled (presetManagerComponent + ":preset-empty-path:" + name, 60000))
                presetManagerLog (sorvel::LogLevelWarn, "Preset '" + name + "' has empty file path in catalog");
            return getPresetFile (name).existsAsFile();
        }
        return presetManagerEntryFile (entry).existsAsFile();
    }
    return false;
}

bool PresetManager::containsPresetFile (const juce::File& file) const
{
    if (file == juce::File())
        return false;
    for (const auto& entry : presets)
        if (presetManagerEntryFile (entry) == file)
            return file.existsAsFile();
    return false;
}

std::vector<PresetInfo> PresetManager::getPresetsByCategory (const juce::String& category) const
{
    std::vector<PresetInfo> found;
    if (category == getDefaultPreset().category)
        found.push_back (getDefaultPreset());
    for (const auto& entry : presets)
        if (entry.category == category)
            found.push_back (entry);
    return found;
}

juce::StringArray PresetManager::getCategories()
{
    if (categoriesCacheValid)
        return categoriesCache;

    // std::set over juce::String orders by code point, letter case counting.
    std::set<juce::String> sorted { getDefaultPreset().category };
    for (const auto& entry : presets)
        if (entry.category.isNotEmpty())
            sorted.insert (entry.category);

    categoriesCache.clearQuick();
    for (const auto& category : sorted)
        categoriesCache.add (category);
    categoriesCacheValid = true;
    return categoriesCache;
}

std::vector<juce::String> PresetManager::getTags() const
{
    std::set<juce::String> tags;
    for (const auto& entry : presets)
        for (const auto& tag : entry.tags)
            if (tag.isNotEmpty())
                tags.insert (tag);
    return { tags.begin(), tags.end() };
}

std::vector<PresetInfo> PresetManager::getFavoritePresets() const
{
    std::vector<PresetInfo> found;
    for (const auto& entry : presets)
        if (entry.isFavorite)
            found.push_back (entry);
    return found;
}

std::vector<PresetInfo> PresetManager::getRecentPresets (int limit) const
{
    std::vector<PresetInfo> recent;
    for (const auto& entry : presets)
        if (entry.name != "Default")
            recent.push_back (entry);
    std::stable_sort (recent.begin(), recent.end(),
                      [] (const PresetInfo& a, const PresetInfo& b) { return a.lastUsed > b.lastUsed; });
    if ((int) recent.size() > juce::jmax (0, limit))
        recent.resize ((size_t) juce::jmax (0, limit));
    return recent;
}

std::vector<PresetInfo> PresetManager::searchPresets (const juce::String& query) const
{
    std::vector<PresetInfo> found;
    if (query.isEmpty())
        return found;

    const auto needle = query.toLowerCase();
    for (const auto& entry : getAllPresets())
    {
        bool match = entry.name.toLowerCase().contains (needle) || entry.description.toLowerCase().contains (needle)
                     || entry.category.toLowerCase().contains (needle) || entry.author.toLowerCase().contains (needle);
        for (int i = 0; ! match && i < entry.tags.size(); ++i)
            match = entry.tags[i].toLowerCase().contains (needle);
        if (match)
            found.push_back (entry);
    }
    return found;
}

int PresetManager::countPresetsInCategory (const juce::String& category) const
{
    return (int) std::count_if (presets.begin(), presets.end(), [&] (const PresetInfo& e) { return e.category == category; });
}

int PresetManager::countFavoritePresets() const
{
    return (int) std::count_if (presets.begin(), presets.end(), [] (const PresetInfo& e) { return e.isFavorite; });
}

int PresetManager::countRecentlyUsedPresets (int limit) const
{
    const auto used = (int) std::count_if (presets.begin(), presets.end(), [] (const PresetInfo& e) { return e.lastUsed.toMilliseconds() > 0; });
    return juce::jmin (used, limit);
}

//==============================================================================
const PresetInfo* PresetManager::loadPreset (const juce::String& name)
{
    if (name.isEmpty())
    {
        presetManagerLog (sorvel::LogLevelWarn, "Cannot load preset with empty name");
        return nullptr;
    }

    const auto* found = getPresetByName (name);
    if (found == nullptr)
    {
        presetManagerLog (sorvel::LogLevelWarn, "Preset not found: " + name);
        return nullptr;
    }

    if (auto* entry = findEntryByName (name))
    {
        entry->lastUsed = juce::Time::getCurrentTime();
        catalogStore->scheduleDeferredSave();
    }

    presetManagerTrace ("Found preset info for: " + name);
    return found;
}

juce::Result PresetManager::createDefaultPresetGraph (sorvel::IPresetGraphBuildTarget* target, sorvel::IPresetStateObserver* observer)
{
    juce::ignoreUnused (observer);
    auto* editor = dynamic_cast<sorvel::IPresetGraphStructureEditor*> (target);
    if (target == nullptr || editor == nullptr)
        return juce::Result::fail ("Invalid node graph pointer");

    if (target->isProcessedPlaybackBypassed())
        target->setProcessedPlaybackBypassed (false);

    editor->beginBatchOperation();
    const auto result = [editor]
    {
        editor->clearGraph();
        const auto input = editor->addNode ("Input", { 1300.0, 1500.0 });
        const auto output = editor->addNode ("Output", { 1700.0, 1500.0 });
        if (input == 0 || output == 0)
        {
            editor->clearGraph();
            return juce::Result::fail ("Failed to create nodes for Default preset");
        }
        if (! editor->connectNodes (input, 0, output, 0))
        {
            editor->clearGraph();
            return juce::Result::fail ("Failed to connect Default preset nodes");
        }
        if (! editor->setActiveOutputNode (output))
        {
            editor->clearGraph();
            return juce::Result::fail ("Failed to activate Default preset output node");
        }
        return juce::Result::ok();
    }();
    editor->endBatchOperation();
    return result;
}

namespace
{
/** The graph as it was before a load, or the reason no rollback is possible. */
juce::Result presetManagerSnapshot (sorvel::IPresetGraphStateTarget& graph, juce::var& snapshot)
{
    try
    {
        snapshot = graph.saveGraphToVar();
    }
    catch (const std::exception& e)
    {
        return juce::Result::fail ("Failed to create state snapshot: " + juce::String (e.what()));
    }
    if (snapshot.getDynamicObject() == nullptr)
        return juce::Result::fail ("Invalid state snapshot - cannot safely load preset without rollback capability");
    return juce::Result::ok();
}

/** A failed serializer load: restores the snapshot unless the serializer already did. */
juce::Result presetManagerRollBack (sorvel::IPresetGraphStateTarget& graph, const juce::var& snapshot,
                                    const juce::Result& failure, const sorvel::LoadResult& loadResult)
{
    if (loadResult.rollbackState == 1)
        return failure;
    try
    {
        if (graph.loadGraphFromJSON (snapshot))
            return failure;
        return juce::Result::fail (failure.getErrorMessage() + " (rollback failed)");
    }
    catch (...)
    {
        return juce::Result::fail (failure.getErrorMessage() + " (rollback threw exception)");
    }
}
} // namespace

juce::Result PresetManager::loadCompletePresetFromFile (const juce::File& file, sorvel::IPresetGraphLoadContext* graph,
                                                        sorvel::IPresetStateObserver* observer, PresetInfo* metadataOut,
                                                        sorvel::LoadResult* loadResult)
{
    if (graph == nullptr)
        return juce::Result::fail ("Invalid node graph pointer");
    if (! file.existsAsFile())
        return juce::Result::fail ("Preset file does not exist: " + file.getFullPathName());

    bool expected = false;
    if (! loadInFlight.compare_exchange_strong (expected, true))
    {
        juce::Logger::writeToLog ("PresetManager::loadCompletePresetFromFile - DROPPED re-entrant call for '"
                                  + file.getFileNameWithoutExtension() + "' (a load is already in flight). Re-entry guard.");
        return juce::Result::fail ("Another preset load is already in progress; ignoring re-entrant request.");
    }

    auto* playback = dynamic_cast<sorvel::IPresetPlaybackModeTarget*> (graph);
    auto* notifier = dynamic_cast<sorvel::IPresetGraphChangeNotifier*> (graph);
    bool lifecycleHeld = false;
    bool suppressed = false;

    // Every way out lifts what this load set, exceptions included.
    struct LoadExit
    {
        std::function<void()> fn;
        ~LoadExit() { fn(); }
    } exit { [&]
    {
        if (lifecycleHeld)
            graph->notifyPresetLoadFinished();
        if (suppressed && notifier != nullptr)
            notifier->setRebuildSuppressed (false);
        loadInFlight = false;
    } };

    lifecycleHeld = graph->notifyPresetLoadStarted();

    juce::var snapshot;
    if (const auto snap = presetManagerSnapshot (*graph, snapshot); snap.failed())
        return snap;

    if (playback != nullptr && playback->isProcessedPlaybackBypassed())
        playback->setProcessedPlaybackBypassed (false);

    if (! graph->closePresetPluginEditorsForGraphReload())
        return juce::Result::fail ("Could not close plugin editor windows before loading preset");

    if (notifier != nullptr)
    {
        notifier->setRebuildSuppressed (true);
        suppressed = true;
    }

    sorvel::LoadResult localResult;
    auto& result = loadResult != nullptr ? *loadResult : localResult;
    PresetInfo info;
    const auto loaded = PresetSerializer::loadCompletePreset (file, graph, info, observer, &result);

    if (loaded.wasOk())
    {
        if (metadataOut != nullptr)
            *metadataOut = info;
        if (notifier != nullptr)
        {
            notifier->setRebuildSuppressed (false);
            suppressed = false;
            notifier->notifyGraphChanged();
        }
        return juce::Result::ok();
    }

    return presetManagerRollBack (*graph, snapshot, loaded, result);
}

juce::Result PresetManager::loadPresetFromFile (const juce::File& file, sorvel::IPresetGraphLoadContext* graph, PresetInfo* metadataOut)
{
    if (graph == nullptr)
        return juce::Result::fail ("Invalid node graph pointer");
    if (! file.existsAsFile())
        return juce::Result::fail ("Preset file does not exist: " + file.getFullPathName());

    juce::var snapshot;
    if (const auto snap = presetManagerSnapshot (*graph, snapshot); snap.failed())
        return snap;

    if (auto* playback = dynamic_cast<sorvel::IPresetPlaybackModeTarget*> (graph); playback != nullptr && playback->isProcessedPlaybackBypassed())
        playback->setProcessedPlaybackBypassed (false);

    auto* editor = dynamic_cast<sorvel::IPresetGraphStructureEditor*> (graph);
    if (editor != nullptr)
        editor->beginBatchOperation();

    sorvel::LoadResult result;
    PresetInfo info;
    auto loaded = PresetSerializer::loadCompletePreset (file, graph, info, nullptr, &result);
    if (loaded.wasOk())
    {
        if (metadataOut != nullptr)
            *metadataOut = info;
    }
    else
    {
        loaded = presetManagerRollBack (*graph, snapshot, loaded, result);
    }

    if (editor != nullptr)
        editor->endBatchOperation();
    return loaded;
}

juce::Result PresetManager::findPresetToLoad (const juce::String& name, sorvel::IPresetGraphLoadContext* graph, const PresetInfo*& info)
{
    if (graph == nullptr)
        return juce::Result::fail ("Invalid node graph pointer");
    if (name.isEmpty())
        return juce::Result::fail ("Preset name cannot be empty");

    info = loadPreset (name);
    if (info == nullptr)
        return juce::Result::fail ("Preset not found: " + name);
    return juce::Result::ok();
}

juce::Result PresetManager::loadPresetIntoGraph (const juce::String& name, sorvel::IPresetGraphLoadContext* graph)
{
    const PresetInfo* info = nullptr;
    if (const auto found = findPresetToLoad (name, graph, info); found.failed())
        return found;

    if (name == "Default")
        return createDefaultPresetGraph (dynamic_cast<sorvel::IPresetGraphBuildTarget*> (graph), nullptr);

    const auto file = presetManagerEntryFile (*info);
    if (! file.existsAsFile())
        return juce::Result::fail ("Preset file not found: " + file.getFullPathName());
    return loadPresetFromFile (file, graph);
}

juce::Result PresetManager::loadCompletePresetIntoGraph (const juce::String& name, sorvel::IPresetGraphLoadContext* graph,
                                                         sorvel::IPresetStateObserver* observer, sorvel::LoadResult* loadResult)
{
    const PresetInfo* info = nullptr;
    if (const auto found = findPresetToLoad (name, graph, info); found.failed())
        return found;

    if (name == "Default")
        return createDefaultPresetGraph (dynamic_cast<sorvel::IPresetGraphBuildTarget*> (graph), observer);

    if (info->filePath.isEmpty())
    {
        presetManagerLog (sorvel::LogLevelError, "Catalog entry for preset '" + name + "' has empty file path");
        return juce::Result::fail ("Preset '" + name + "' is missing a file path in the catalog.");
    }

    const auto file = presetManagerEntryFile (*info);
    if (! file.existsAsFile())
    {
        presetManagerLog (sorvel::LogLevelError, "Preset file not found for '" + name + "': " + file.getFullPathName());
        return juce::Result::fail ("Preset file not found: " + file.getFullPathName());
    }

    presetManagerTrace ("Loading preset from " + file.getFullPathName());
    return loadCompletePresetFromFile (file, graph, observer, nullptr, loadResult);
}

PresetJsonLoadResult PresetManager::loadJsonPresetInternal (const juce::File& file, PresetInfo& info, juce::StringArray* notes)
{
    const auto path = file.getFullPathName();
    const auto fail = [] (const juce::String& text) { return PresetJsonLoadResult { juce::Result::fail (text), {} }; };

    if (! file.existsAsFile())
        return fail ("Preset file does not exist: " + path);

    try
    {
        // Size limit and structure check before the recursive parser, as the catalog scan does.
        const auto read = sorvel::readPresetJsonBounded (file);
        if (read.status == sorvel::PresetReadStatus::oversize || read.status == sorvel::PresetReadStatus::structureBomb)
            return fail ("Preset file rejected (" + sorvel::describePresetReadStatus (read.status) + "): " + path);
        if (! read.isOk())
            return fail ("Invalid preset format - root must be JSON object: " + path);

        const auto tree = sorvel::jsonVarToValueTree (read.json, SorvelPresetSchema::Format::maxTreeDepth);
        if (! tree.isValid())
            return fail ("Failed to convert preset JSON to ValueTree: " + path);

        juce::StringArray localNotes;
        if (const auto error = PresetSerializer::validateSchema (tree, &localNotes); error.isNotEmpty())
            return fail ("Schema validation failed: " + error + " in file: " + path);
        if (notes != nullptr)
            notes->addArray (localNotes);

        const auto metadata = read.json.getProperty ("metadata", {});
        if (metadata.getDynamicObject() == nullptr)
            return fail ("Missing metadata section in preset: " + path);

        info.name = metadata.getProperty ("name", {}).toString();
        if (info.name.isEmpty())
            return fail ("Preset metadata missing 'name': " + path);

        info.description = metadata.getProperty ("description", {}).toString();
        info.category = metadata.getProperty ("category", {}).toString();
        info.author = metadata.getProperty ("author", {}).toString();
        info.isReadOnly = (bool) metadata.getProperty ("isReadOnly", false);
        info.formatVersion = metadata.getProperty ("formatVersion", "3.0").toString();
        info.isJsonFormat = true;
        info.filePath = path;
        info.creation = presetManagerReadTime (metadata.getProperty ("creationTime", {}), info.creation);
        info.lastUsed = presetManagerReadTime (metadata.getProperty ("lastUsedTime", {}), info.lastUsed);
        info.tags = PresetSerializer::parseTags (metadata.getProperty ("tags", {}));

        return { juce::Result::ok(), read.json };
    }
    catch (const std::exception& e)
    {
        return fail ("Exception while parsing preset: " + juce::String (e.what()) + " in file: " + path);
    }
    catch (...)
    {
        return fail ("Unknown exception while parsing preset file: " + path);
    }
}

PresetJsonLoadResult PresetManager::loadPresetJson (const juce::String& name, PresetInfo& info)
{
    if (name.isEmpty())
        return { juce::Result::fail ("Preset name cannot be empty"), {} };
    const auto* entry = loadPreset (name);
    if (entry == nullptr)
        return { juce::Result::fail ("Preset not found: " + name), {} };
    const auto file = presetManagerEntryFile (*entry);
    if (! file.existsAsFile())
        return { juce::Result::fail ("Preset file not found: " + file.getFullPathName()), {} };
    return loadJsonPresetInternal (file, info);
}

PresetJsonLoadResult PresetManager::loadPresetJsonAtPath (const juce::File& file, PresetInfo& info)
{
    if (file == juce::File())
        return { juce::Result::fail ("Preset source file cannot be empty"), {} };
    const auto* entry = getPresetByPath (file);
    if (entry == nullptr)
        return { juce::Result::fail ("Preset not found at path: " + file.getFullPathName()), {} };
    const auto target = entry->filePath.isNotEmpty() ? presetManagerEntryFile (*entry) : file;
    if (! target.existsAsFile())
        return { juce::Result::fail ("Preset file not found: " + target.getFullPathName()), {} };
    return loadJsonPresetInternal (target, info);
}

//==============================================================================
void PresetManager::refreshPresets()                       { catalogStore->refreshPresets(); }
juce::Result PresetManager::saveCatalog()                  { return catalogStore->saveNow(); }
juce::Result PresetManager::reloadCatalog()                { return catalogStore->loadCatalog(); }
juce::ValueTree PresetManager::buildCatalogTree() const    { return catalogStore->createCatalogTree(); }
void PresetManager::readCatalogTree (const juce::ValueTree& tree) { catalogStore->readCatalogXml (tree); }
juce::File PresetManager::getCatalogFile() const           { return catalogStore->getStoreFile(); }
void PresetManager::markCatalogDirty()                     { catalogStore->scheduleDeferredSave(); }

juce::Result PresetManager::writeCatalogTree (const juce::File& file, const juce::ValueTree& tree)
{
    return PresetCatalogStore::saveCatalog (file, tree);
}

void PresetManager::addPresetToList (const PresetInfo& info)
{
    presets.push_back (info);
    categoriesCacheValid = false;
}

void PresetManager::clearPresetList()
{
    presets.clear();
    categoriesCacheValid = false;
}

void PresetManager::removePresetsByName (const juce::String& name)
{
    presets.erase (std::remove_if (presets.begin(), presets.end(), [&] (const PresetInfo& e) { return e.name == name; }),
                   presets.end());
    categoriesCacheValid = false;
}

//==============================================================================
void PresetManager::addListener (PresetManagerListener* listener)    { listeners.add (listener); }
void PresetManager::removeListener (PresetManagerListener* listener) { listeners.remove (listener); }

void PresetManager::notifyListeners (const std::function<void (PresetManagerListener&)>& call)
{
    listeners.call ([&] (PresetManagerListener& l) { call (l); });
}

int64_t PresetManager::addChangeCallback (ChangeCallback callback)
{
    const std::lock_guard<std::mutex> lock (changeCallbacks.lock);
    const auto id = changeCallbacks.nextId++;
    changeCallbacks.entries.emplace_back (id, std::move (callback));
    return id;
}

void PresetManager::removeChangeCallback (int64_t id)
{
    const std::lock_guard<std::mutex> lock (changeCallbacks.lock);
    auto& entries = changeCallbacks.entries;
    entries.erase (std::remove_if (entries.begin(), entries.end(), [id] (const auto& e) { return e.first == id; }), entries.end());
}

void PresetManager::notifyChangeCallbacks()
{
    if (sorvel::isHeadlessRunEnvironment() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    std::vector<std::pair<int64_t, ChangeCallback>> copy;
    {
        const std::lock_guard<std::mutex> lock (changeCallbacks.lock);
        copy = changeCallbacks.entries;
    }
    for (auto& [id, callback] : copy)
        if (callback)
            callback();
}

void PresetManager::notifyPresetsListChangedAsync()
{
    if (appServices != nullptr && appServices->isShuttingDown())
        return;

    juce::WeakReference<PresetManager> weak (this);
    sorvel::MessageThreadInvoker::invokeAsync ([weak]
    {
        if (auto* manager = weak.get())
            manager->notifyListeners ([] (PresetManagerListener& l) { l.presetsListChanged(); });
    });
}
