#pragma once

#include "MacroSet.h"
#include "PresetCatalogStore.h"
#include "PresetInfo.h"

#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphBuildTarget.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphLoadContext.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphStateSource.h>
#include <sorvel_core/interfaces/IPresetStateObserver.h>
#include <sorvel_core/interfaces/LoadResult.h>

#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace sorvel { class ISorvelAppServices; }

/** Hears about changes of the preset manager's list. Message thread. */
class PresetManagerListener
{
public:
    virtual ~PresetManagerListener() = default;
    /** The list was reloaded, rescanned or changed as a whole. */
    virtual void presetsListChanged() = 0;
    /** A preset of this name was imported. */
    virtual void presetAdded (const juce::String& name) { juce::ignoreUnused (name); }
    /** The preset of this name was deleted. */
    virtual void presetDeleted (const juce::String& name) { juce::ignoreUnused (name); }
};

/** A parsed preset document with its record; json is void on failure. */
struct PresetJsonLoadResult
{
    juce::Result result = juce::Result::ok();
    juce::var json;
};

/** A rename's outcome and the preset's file afterwards (empty on failure). */
struct PresetRenameResult
{
    juce::Result result = juce::Result::ok();
    juce::File file;
};

/** A graph save checked and built, nothing written yet. */
struct PreparedPresetSave
{
    juce::Result result = juce::Result::ok();
    PresetInfo info;
    juce::ValueTree presetTree;
    juce::String canonicalFactoryFolder;
    juce::ValueTree graphState;
};

/** The catalog change of a saved preset, built on the message thread and
    written anywhere; the list changes only when it is applied. */
struct CatalogUpdate
{
    juce::Result result = juce::Result::ok();
    bool needsWrite = false;
    juce::File catalogFile;
    juce::ValueTree catalogTree;
    juce::String presetName;
    PresetInfo info;
};

/**
    The user's presets in memory: the catalog list its PresetCatalogStore
    fills, every query about them (by name, file, category, favourites, recent
    use, search), the built-in "Default" preset, loading into a node graph
    (re-entry guard and rollback snapshot), and the editing operations (save,
    rename, duplicate, delete, import, categories, tags, favourites) under
    three protections: Default is never changed, read-only presets are never
    changed (the favourite flag excepted), nothing is written into the
    factory folder. Every preset file is read under the size limit and the
    structure check (PresetFileGuard) and written through the atomic writer.
    Message thread (in headless runs the owning thread), except where a
    member says otherwise. Query results point into the list and stay valid
    until it changes.
*/
class PresetManager
{
public:
    /** Change callbacks of other components; one id per registration. */
    using ChangeCallback = std::function<void()>;

    explicit PresetManager (sorvel::ISorvelAppServices* services);
    PresetManager (const juce::File& presetDirectory, sorvel::ISorvelAppServices* services);
    ~PresetManager();

    //==============================================================================
    // Folders and files.
    juce::File getPresetDirectory() const;
    juce::Array<juce::File> getPresetDirectories() const;
    juce::File getFactoryPresetsFolder() const;
    juce::File getPresetFile (const juce::String& name) const;
    bool isPresetDirectory (const juce::File& folder) const;

    //==============================================================================
    // Queries.
    static const PresetInfo& getDefaultPreset();
    std::vector<PresetInfo> getAllPresets() const;
    int getNumPresets() const noexcept { return (int) presets.size(); }
    const std::vector<PresetInfo>& getPresetList() const noexcept { return presets; }
    juce::StringArray getAllPresetNames() const;
    const PresetInfo* getPresetByName (const juce::String& name) const;
    const PresetInfo* getPresetByPath (const juce::File& file) const;
    bool presetExists (const juce::String& name) const;
    bool containsPresetFile (const juce::File& file) const;
    std::vector<PresetInfo> getPresetsByCategory (const juce::String& category) const;
    juce::StringArray getCategories();
    std::vector<juce::String> getTags() const;
    std::vector<PresetInfo> getFavoritePresets() const;
    std::vector<PresetInfo> getRecentPresets (int limit) const;
    std::vector<PresetInfo> searchPresets (const juce::String& query) const;
    int countPresetsInCategory (const juce::String& category) const;
    int countFavoritePresets() const;
    int countRecentlyUsedPresets (int limit) const;

    //==============================================================================
    // Loading.
    const PresetInfo* loadPreset (const juce::String& name);
    juce::Result loadPresetIntoGraph (const juce::String& name, sorvel::IPresetGraphLoadContext* graph);
    juce::Result loadCompletePresetIntoGraph (const juce::String& name, sorvel::IPresetGraphLoadContext* graph,
                                              sorvel::IPresetStateObserver* observer = nullptr, sorvel::LoadResult* loadResult = nullptr);
    juce::Result loadCompletePresetFromFile (const juce::File& file, sorvel::IPresetGraphLoadContext* graph,
                                             sorvel::IPresetStateObserver* observer = nullptr, PresetInfo* metadataOut = nullptr,
                                             sorvel::LoadResult* loadResult = nullptr);
    juce::Result loadPresetFromFile (const juce::File& file, sorvel::IPresetGraphLoadContext* graph, PresetInfo* metadataOut = nullptr);
    static juce::Result createDefaultPresetGraph (sorvel::IPresetGraphBuildTarget* target, sorvel::IPresetStateObserver* observer);
    /** Reads a preset file without a graph (the batch road). Class-wide; any thread. */
    static PresetJsonLoadResult loadJsonPresetInternal (const juce::File& file, PresetInfo& info, juce::StringArray* notes = nullptr);
    PresetJsonLoadResult loadPresetJson (const juce::String& name, PresetInfo& info);
    PresetJsonLoadResult loadPresetJsonAtPath (const juce::File& file, PresetInfo& info);
    /** True while a guarded load runs. Any thread. */
    bool isLoadInFlight() const noexcept { return loadInFlight.load(); }

    //==============================================================================
    // Catalog and list access.
    void refreshPresets();
    juce::Result saveCatalog();
    juce::Result reloadCatalog();
    juce::ValueTree buildCatalogTree() const;
    void readCatalogTree (const juce::ValueTree& tree);
    juce::File getCatalogFile() const;
    static juce::Result writeCatalogTree (const juce::File& file, const juce::ValueTree& tree);
    void markCatalogDirty();
    void addPresetToList (const PresetInfo& info);
    void clearPresetList();
    void removePresetsByName (const juce::String& name);
    void invalidateCategories() noexcept { categoriesCacheValid = false; }

    //==============================================================================
    // Notifications.
    void addListener (PresetManagerListener* listener);
    void removeListener (PresetManagerListener* listener);
    int64_t addChangeCallback (ChangeCallback callback);
    void removeChangeCallback (int64_t id);
    /** Any thread: presetsListChanged reaches the listeners later on the message thread. */
    void notifyPresetsListChangedAsync();
    void notifyChangeCallbacks();

    //==============================================================================
    // Editing operations (PresetManager_Editing.cpp).
    juce::Result savePreset (const juce::String& name, const juce::String& description, const juce::String& category,
                             const juce::String& author, const juce::StringArray& tags);
    juce::Result saveCompletePresetToFile (const juce::File& file, const juce::String& name, const juce::String& description,
                                           sorvel::IPresetUndoableGraph* graph, sorvel::IPresetStateObserver* observer,
                                           const PresetInfo* existing, const sorvel::macro::MacroSet* macros);
    juce::Result saveCompletePresetToFile (const juce::File& file, const juce::String& name, const juce::String& description,
                                           sorvel::IPresetUndoableGraph* graph, const sorvel::macro::MacroSet* macros);
    PreparedPresetSave preparePresetSave (const juce::File& file, const juce::String& name, const juce::String& description,
                                          sorvel::IPresetUndoableGraph* graph, sorvel::IPresetStateObserver* observer,
                                          const PresetInfo* existing, const sorvel::macro::MacroSet* macros);
    CatalogUpdate prepareCatalogUpdate (const juce::File& file, const juce::String& name, const PresetInfo& info) const;
    /** Touches no manager state; any thread. */
    static juce::Result writeCatalogUpdate (const CatalogUpdate& update);
    void applyCatalogUpdate (const CatalogUpdate& update);
    juce::Result completePresetSave (const juce::File& file, const juce::String& name, const PresetInfo& info);
    static PresetInfo buildPresetInfoForSave (const juce::String& name, const juce::String& description, const juce::File& file,
                                              const PresetInfo* existing);
    juce::Result saveExistingPreset (const juce::String& name, sorvel::IPresetUndoableGraph* graph,
                                     sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros);
    juce::Result saveExistingPresetAtPath (const juce::File& file, sorvel::IPresetUndoableGraph* graph,
                                           sorvel::IPresetStateObserver* observer, const sorvel::macro::MacroSet* macros);
    juce::Result writePresetJson (const juce::File& file, const juce::var& json);
    juce::Result renamePreset (const juce::String& oldName, const juce::String& newName);
    PresetRenameResult renamePresetAtPath (const juce::File& file, const juce::String& newName);
    juce::Result duplicatePreset (const juce::String& name);
    juce::Result deletePreset (const juce::String& name);
    juce::Result deletePresetByPath (const juce::File& file);
    juce::Result importPreset (const juce::File& file);
    juce::Result deleteCategory (const juce::String& category);
    juce::Result renameCategory (const juce::String& oldCategory, const juce::String& newCategory);
    juce::Result setPresetCategory (const juce::String& name, const juce::String& category);
    juce::Result setPresetAuthor (const juce::String& name, const juce::String& author);
    juce::Result setPresetDescription (const juce::String& name, const juce::String& description);
    juce::Result setPresetTags (const juce::String& name, const juce::StringArray& tags);
    juce::Result setPresetFavorite (const juce::String& name, bool favorite);
    juce::Result setPresetCategoryAtPath (const juce::File& file, const juce::String& category);
    juce::Result setPresetAuthorAtPath (const juce::File& file, const juce::String& author);
    juce::Result setPresetDescriptionAtPath (const juce::File& file, const juce::String& description);
    juce::Result setPresetTagsAtPath (const juce::File& file, const juce::StringArray& tags);
    juce::Result setPresetFavoriteAtPath (const juce::File& file, bool favorite);

    juce::Result checkNotFactoryFolder (const juce::File& file) const;
    juce::Result resolveSaveTarget (const juce::File& file, juce::String* canonicalParent = nullptr) const;
    static juce::Result checkWriteAccess (const juce::File& file);
    static juce::Result checkPresetWritable (const PresetInfo& info, const juce::String& operation = "modify");
    bool isNameTakenInDirectory (const juce::String& name, const juce::File& folder) const;

private:
    friend class PresetCatalogStore;

    /** The checks every load by name starts with; info is the found record. */
    juce::Result findPresetToLoad (const juce::String& name, sorvel::IPresetGraphLoadContext* graph, const PresetInfo*& info);
    PresetInfo* findEntryByName (const juce::String& name);
    PresetInfo* findEntryByPath (const juce::File& file);
    PresetInfo* findFirstEntryNamed (const juce::String& name);
    PresetRenameResult renamePresetFile (PresetInfo& entry, const juce::File& file, const juce::String& newName);
    juce::Result deleteEntryFile (const PresetInfo& entry, const juce::String& missingFileWarning);
    juce::Result editEntry (PresetInfo* entry, const juce::String& notFoundText, bool applyReadOnlyCheck,
                            const std::function<void (PresetInfo&)>& edit);
    void notifyListeners (const std::function<void (PresetManagerListener&)>& call);
    juce::Result renameCategoryEntries (const juce::String& from, const juce::String& to, const juce::String& verb);

    struct CallbackRegistry
    {
        std::mutex lock;
        int64_t nextId = 1;
        std::vector<std::pair<int64_t, ChangeCallback>> entries;
    };

    CallbackRegistry changeCallbacks;
    sorvel::ISorvelAppServices* appServices = nullptr;
    juce::File presetDirectoryOverride;
    std::vector<PresetInfo> presets;
    juce::ListenerList<PresetManagerListener> listeners;
    juce::StringArray categoriesCache;
    bool categoriesCacheValid = false;
    std::unique_ptr<PresetCatalogStore> catalogStore;
    std::atomic<bool> loadInFlight { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};

/** A preset name as a file-name stem: letters and digits of any script and
    "_", "-", "." kept, every other character "_", trailing dots removed,
    "preset" when nothing is left, at most 200 characters. */
juce::String sanitizePresetFileName (const juce::String& name);

/** True when both paths name one existing file (device and inode); false
    when either cannot be examined. */
bool isSameExistingFile (const juce::File& a, const juce::File& b);
