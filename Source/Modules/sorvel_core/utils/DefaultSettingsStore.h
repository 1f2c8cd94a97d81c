#pragma once

#include "ISettingsStore.h"
#include "SettingsDefaults.h"

namespace sorvel
{

/** The fallback store of services that were given none: every read answers
    the fixed default, every write is ignored, and there is no file. Callers
    that need the user's real values recognise it by getUserSettings()
    returning null. Stateless; safe from any thread. */
class DefaultSettingsStore : public ISettingsStore
{
public:
    /** The process-wide instance. */
    static DefaultSettingsStore& instance();

    juce::PropertiesFile* getUserSettings() override                     { return nullptr; }
    bool isInitialized() override                                         { return false; }
    bool saveSettings() override                                          { return false; }

    juce::String getDefaultFilenameTemplate() override                    { return SettingsDefaults::kDefaultFilenameTemplate; }
    juce::String getDefaultPathTemplate() override                        { return SettingsDefaults::kDefaultPathTemplate; }
    bool getSuppressLargeFileWarnings() override                          { return SettingsDefaults::kSuppressLargeFileWarnings; }
    void setSuppressLargeFileWarnings (bool) override                     {}
    juce::String getQuickRenderSuffix() override                          { return SettingsDefaults::kQuickRenderSuffix; }
    bool getSuppressOverwriteWarning() override                           { return SettingsDefaults::kSuppressOverwriteWarning; }
    void setSuppressOverwriteWarning (bool) override                      {}
    bool getQuickRenderOverwrite() override                               { return SettingsDefaults::kQuickRenderOverwrite; }
    bool isNodePaletteVisible() override                                  { return SettingsDefaults::kNodePaletteVisible; }
    void setNodePaletteVisible (bool) override                            {}
    int getCrashReportMode() override                                     { return (int) SettingsDefaults::kCrashReportMode; }
    void setCrashReportMode (int) override                                {}
    int getWaveformColorMode() override                                   { return 0; }
    void setWaveformColorMode (int) override                              {}
    juce::File getPresetDirectory() override                              { return {}; }
    void setPresetDirectory (const juce::File&) override                  {}
    juce::Array<juce::File> getPresetDirectories() override               { return {}; }
    void setPresetDirectories (const juce::Array<juce::File>&) override   {}
    bool addPresetDirectory (const juce::File&) override                  { return false; }
    bool removePresetDirectory (const juce::File&) override               { return false; }
    /** The floor of 1, not the CPU-based default of the settings file. */
    int getBatchThreadCount() override                                    { return 1; }
    void setBatchThreadCount (int) override                               {}
    void setDefaultFilenameTemplate (const juce::String&) override        {}
    void setDefaultPathTemplate (const juce::String&) override            {}
    int getConflictResolution() override                                  { return 0; }
    void setConflictResolution (int) override                             {}
    int getCacheMaxSizeMB() override                                      { return 1024; }
    void setCacheMaxSizeMB (int) override                                 {}
    bool getAutoOpenOutputFolder() override                               { return false; }
    void setAutoOpenOutputFolder (bool) override                          {}
    void setQuickRenderOverwrite (bool) override                          {}
    void setQuickRenderSuffix (const juce::String&) override              {}
    int getGuiFileWarningThresholdPercent() override                      { return 15; }
    void setGuiFileWarningThresholdPercent (int) override                 {}
};

} // namespace sorvel
