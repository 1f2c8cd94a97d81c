#pragma once

#include <sorvel_core/utils/ISettingsStore.h>
#include <memory>

namespace librarian
{

/** The library application's settings: a properties file of its own
    ("Tolvane.settings") instead of the main application's, with every value of
    the settings interface plus the suggestion confidence level and the
    cue-marker sensitivity. Every setter saves at once. Without a properties
    file every getter answers its default and every setter does nothing.
    No lock of its own: the properties file serialises single values; the
    preset-folder list is changed from one thread at a time. */
class LibrarianSettingsStore : public sorvel::ISettingsStore
{
public:
    /** An empty file means the default place (the settings folder of the
        application name "Tolvane", the sandbox's during test runs). */
    explicit LibrarianSettingsStore (juce::File file = {});
    ~LibrarianSettingsStore() override;

    juce::PropertiesFile* getUserSettings() override;
    bool isInitialized() override;
    bool saveSettings() override;

    juce::String getDefaultFilenameTemplate() override;
    juce::String getDefaultPathTemplate() override;
    bool getSuppressLargeFileWarnings() override;
    void setSuppressLargeFileWarnings (bool suppress) override;
    juce::String getQuickRenderSuffix() override;
    bool getSuppressOverwriteWarning() override;
    void setSuppressOverwriteWarning (bool suppress) override;
    bool getQuickRenderOverwrite() override;
    bool isNodePaletteVisible() override;
    void setNodePaletteVisible (bool visible) override;
    int getCrashReportMode() override;
    void setCrashReportMode (int mode) override;
    int getWaveformColorMode() override;
    void setWaveformColorMode (int mode) override;
    juce::File getPresetDirectory() override;
    void setPresetDirectory (const juce::File& folder) override;
    juce::Array<juce::File> getPresetDirectories() override;
    void setPresetDirectories (const juce::Array<juce::File>& folders) override;
    bool addPresetDirectory (const juce::File& folder) override;
    bool removePresetDirectory (const juce::File& folder) override;
    int getBatchThreadCount() override;
    void setBatchThreadCount (int count) override;
    void setDefaultFilenameTemplate (const juce::String& text) override;
    void setDefaultPathTemplate (const juce::String& text) override;
    int getConflictResolution() override;
    void setConflictResolution (int mode) override;
    int getCacheMaxSizeMB() override;
    void setCacheMaxSizeMB (int megabytes) override;
    bool getAutoOpenOutputFolder() override;
    void setAutoOpenOutputFolder (bool open) override;
    void setQuickRenderOverwrite (bool overwrite) override;
    void setQuickRenderSuffix (const juce::String& suffix) override;
    int getGuiFileWarningThresholdPercent() override;
    void setGuiFileWarningThresholdPercent (int percent) override;
    int getSuggestionConfidenceLevel() override;
    void setSuggestionConfidenceLevel (int level) override;
    double getMarkerSensitivity() override;
    void setMarkerSensitivity (double sensitivity) override;

private:
    void setAndSave (const juce::String& key, const juce::var& value);
    int readInt (const char* key, int fallback);
    void writePresetList (const juce::Array<juce::File>& folders);

    std::unique_ptr<juce::PropertiesFile> properties;
};

} // namespace librarian
