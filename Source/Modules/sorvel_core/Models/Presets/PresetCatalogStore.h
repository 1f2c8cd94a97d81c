#pragma once

#include "PresetInfo.h"

#include <juce_events/juce_events.h>
#include <atomic>
#include <map>
#include <vector>

class PresetManager;

/**
    The persistent index of the user's presets: one XML file
    ("preset_catalog.xml" below the application's cache folder) holding the
    record of every preset file in the preset folders and the factory folder.
    It fills its owner's list in place (never sorted), keeps the data that
    lives only in the catalog (favourites; the user's texts and tags of
    non-factory presets) across rescans, scans folders under hard size and
    structure limits, takes over the older per-folder catalogs once, and
    writes the list back at once or 500 ms after the last request.
    Used from one thread at a time, as its owner is; the timer fires on the
    message thread.
*/
class PresetCatalogStore : private juce::Timer
{
public:
    /** How a catalog save ended: written to disk, or skipped because catalog
        saving is switched off by the environment. Legacy files may only be
        deleted after a real write. */
    struct SaveOutcome
    {
        juce::Result result = juce::Result::ok();
        bool written = false;
        bool skipped = false;
    };

    PresetCatalogStore (PresetManager& owner, std::vector<PresetInfo>& list);
    ~PresetCatalogStore() override;

    /** Start-up: locates the catalog, reads legacy catalogs, loads or
        rebuilds the list, saves, and removes legacy files after a real write. */
    void loadOrRefresh();

    /** Clears the list and reads the catalog file into it. */
    juce::Result loadCatalog();

    /** Appends the entries of a "PRESET_CATALOG" tree (never one named "Default"). */
    void readCatalogXml (const juce::ValueTree& tree);

    /** Rescans every folder, keeping catalog-only data; saves; notifies. */
    void refreshPresets();

    /** Appends a record for every acceptable preset file directly inside the folders. */
    void scanPresetDirectories (const juce::Array<juce::File>& folders);

    juce::ValueTree createCatalogTree() const;
    static juce::ValueTree createCatalogTree (const std::vector<PresetInfo>& entries);

    juce::Result saveNow();
    /** saveNow's outcome with written and skipped told apart. */
    SaveOutcome saveNowWithOutcome();

    static juce::Result saveCatalog (const juce::File& file, const juce::ValueTree& tree);
    static SaveOutcome writeCatalog (const juce::File& file, const juce::ValueTree& tree);

    /** True when SORVEL_DISABLE_PRESET_CATALOG or SORVEL_RUN_UNITTESTS holds
        any non-blank value ("0" included). */
    static bool isCatalogSavingDisabled();

    /** One save 500 ms after the last of a burst of requests. */
    void scheduleDeferredSave();

    /** The catalog location; its base folder is created when missing. */
    static juce::File getCatalogFile();

    /** The file this store reads and writes (fixed by loadOrRefresh). */
    const juce::File& getStoreFile() const noexcept { return catalogFile; }

    /** The scan's tag limit: the first 64 tags, each cut to 128 characters. */
    static juce::StringArray normalisePresetTags (const juce::StringArray& tags);

    /** The record a scan builds from a preset document's "metadata" object. */
    static PresetInfo buildRecordFromMetadata (const juce::var& metadata, const juce::File& file);

private:
    using EntryMap = std::map<juce::String, PresetInfo>;

    void timerCallback() override;

    EntryMap migrateLegacyCatalog() const;
    void rescanFactoryPresets();
    void removeStaleFactoryCopies (const juce::File& folder);
    juce::File getFactoryScanDirectory() const;
    void snapshotEntriesByPath (EntryMap& factoryEntries, EntryMap& userEntries) const;
    void restoreUserEdits (const EntryMap& userEntries, const EntryMap& factoryEntries);
    void copyCatalogOnlyData (const EntryMap& source, bool includeTexts);
    bool isInFactoryFolder (const PresetInfo& entry, const juce::File& factory) const;
    void invalidateOwnerCategories();

    PresetManager& owner;
    std::vector<PresetInfo>& list;
    juce::File catalogFile;
    std::atomic<bool> savePending { false };

    JUCE_DECLARE_NON_COPYABLE (PresetCatalogStore)
};
