#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace sorvel
{

/** The process-wide owner of the user's settings file "Sorvel.settings".

    The file is opened once, on first use, in a folder proved writable
    (~/.config/Sorvel normally, "<app-data root>/settings" in the test and
    headless sandbox, the app-data root itself as a fallback). Every setter
    writes the file (JUCE's XML properties format, written through a
    temporary file and a rename). After close() getters answer defaults and
    setters do nothing for the rest of the process.

    Any thread may call any operation. Edits of the preset folder list are
    serialised, so concurrent edits never lose each other. */
class Settings
{
public:
    static Settings& getInstance();

    /** Runs the one-time initialisation; concurrent first callers wait for it. */
    void ensureInitialised();

    /** The raw property file, or null after close(). */
    juce::PropertiesFile* getUserSettings();

    /** True while the file object exists; never triggers initialisation. */
    bool isInitialized() const;

    /** Writes unsaved changes now, or once the last save-deferral scope ends. */
    bool saveSettings();

    /** Saves and releases the file for good (application shutdown). */
    void close();

    int getBatchThreadCount();
    void setBatchThreadCount (int count);
    juce::String getDefaultFilenameTemplate();
    void setDefaultFilenameTemplate (const juce::String& text);
    juce::String getDefaultPathTemplate();
    void setDefaultPathTemplate (const juce::String& text);
    /** 0 skip existing files, 1 overwrite them. */
    int getConflictResolution();
    void setConflictResolution (int mode);
    int getCacheMaxSizeMB();
    void setCacheMaxSizeMB (int megabytes);
    bool getAutoOpenOutputFolder();
    void setAutoOpenOutputFolder (bool open);
    int getGuiFileWarningThresholdPercent();
    void setGuiFileWarningThresholdPercent (int percent);
    bool getSuppressLargeFileWarnings();
    void setSuppressLargeFileWarnings (bool suppress);
    int getNodeGraphTheme();
    void setNodeGraphTheme (int theme);
    int getEQTheme();
    void setEQTheme (int theme);
    int getWaveformColorMode();
    void setWaveformColorMode (int mode);
    bool isNodePaletteVisible();
    void setNodePaletteVisible (bool visible);
    bool getQuickRenderOverwrite();
    void setQuickRenderOverwrite (bool overwrite);
    /** Whether a preset's own output folder may be absolute ("/…", "~…");
        off by default, so only the command line picks absolute folders. */
    bool getAllowAbsolutePresetOutputFolders();
    void setAllowAbsolutePresetOutputFolders (bool allow);
    juce::String getQuickRenderSuffix();
    void setQuickRenderSuffix (const juce::String& suffix);
    bool getSuppressOverwriteWarning();
    void setSuppressOverwriteWarning (bool suppress);
    /** A CrashReportMode value; the stored words are case-sensitive. */
    int getCrashReportMode();
    void setCrashReportMode (int mode);
    juce::String getRecentFilesString();
    void setRecentFilesString (const juce::String& text);
    int getToolbarTheme();
    void setToolbarTheme (int theme);
    int getToolbarLayoutMode();
    void setToolbarLayoutMode (int mode);
    bool getToolbarAnimationsEnabled();
    void setToolbarAnimationsEnabled (bool enabled);

    /** An invalid key press when none is stored. */
    juce::KeyPress getShortcut (const juce::String& commandName);
    /** A key code of 0 removes the shortcut. */
    void setShortcut (const juce::String& commandName, const juce::KeyPress& keyPress);

    /** The primary preset folder (SORVEL_TEST_PRESET_DIR wins when set). */
    juce::File getPresetDirectory();
    /** Stores the primary folder (the app-data "Presets" folder when empty),
        creating it; an existing list gets it as its first entry. */
    void setPresetDirectory (const juce::File& folder);
    /** The preset folders, primary first; never writes. */
    juce::Array<juce::File> getPresetDirectories();
    /** Stores the list without empty entries and repeats. */
    void setPresetDirectories (const juce::Array<juce::File>& folders);
    /** Appends an existing folder; false when it is empty, missing or listed. */
    bool addPresetDirectory (const juce::File& folder);
    /** Removes a listed folder; removing the first promotes the second. */
    bool removePresetDirectory (const juce::File& folder);

    /** Holds back saves while it lives; the last scope to end saves once
        when a save was asked for meanwhile. May be used on any thread. */
    class ScopedSaveDeferral
    {
    public:
        explicit ScopedSaveDeferral (Settings& owner);
        ~ScopedSaveDeferral();

    private:
        Settings& settings;
        JUCE_DECLARE_NON_COPYABLE (ScopedSaveDeferral)
    };

    /** The storage options of a settings file of the given application
        ("Sorvel" when empty), with its folder chosen as for this file. The
        library application opens its own file with them. */
    static juce::PropertiesFile::Options makeSettingsStorageOptions (const juce::String& applicationName);

private:
    Settings() = default;

    void initialise();
    bool saveNow();

    /** The open file; call with propertiesLock held. */
    juce::PropertiesFile* openFile() const;

    int getInt (const char* key, int fallback);
    bool getBool (const char* key, bool fallback);
    juce::String getString (const char* key, const juce::String& fallback);
    void setValueAndSave (const juce::String& key, const juce::var& value);

    juce::Array<juce::File> readPresetDirectories();
    void storePresetDirectories (const juce::Array<juce::File>& folders);

    std::unique_ptr<juce::ApplicationProperties> properties;
    mutable std::shared_mutex propertiesLock;
    std::once_flag initialisation;
    std::mutex presetListLock;
    std::atomic<int> deferralDepth { 0 };
    std::atomic<bool> savePending { false };

    JUCE_DECLARE_NON_COPYABLE (Settings)
};

} // namespace sorvel
