#pragma once

#include "ISettingsStore.h"

namespace sorvel::app
{

/** The production settings store: every call goes to the process-wide
    Settings. Stateless, so every instance is equivalent. */
class SettingsStoreImpl : public ISettingsStore
{
public:
    /** A process-wide instance for owners that keep none of their own. */
    static SettingsStoreImpl& instance();

    /** Initialises the settings first; null after Settings::close. */
    juce::PropertiesFile* getUserSettings() override;
    /** Never triggers initialisation. */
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
};

} // namespace sorvel::app
