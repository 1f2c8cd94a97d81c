#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel
{

/** The narrow interface through which services read and write user
    settings, so that they can be handed the real settings, a test double or
    the library application's own store. Services that were given none use
    DefaultSettingsStore::instance(). Implementations are callable from any
    thread to the extent their backing store is. */
class ISettingsStore
{
public:
    virtual ~ISettingsStore() = default;

    /** The raw property file (other subsystems keep keys of their own in
        it), or null for a store without a file. */
    virtual juce::PropertiesFile* getUserSettings() = 0;
    virtual bool isInitialized() = 0;
    virtual bool saveSettings() = 0;

    virtual juce::String getDefaultFilenameTemplate() = 0;
    virtual juce::String getDefaultPathTemplate() = 0;
    virtual bool getSuppressLargeFileWarnings() = 0;
    virtual void setSuppressLargeFileWarnings (bool suppress) = 0;
    virtual juce::String getQuickRenderSuffix() = 0;
    virtual bool getSuppressOverwriteWarning() = 0;
    virtual void setSuppressOverwriteWarning (bool suppress) = 0;
    virtual bool getQuickRenderOverwrite() = 0;
    virtual bool isNodePaletteVisible() = 0;
    virtual void setNodePaletteVisible (bool visible) = 0;
    /** A CrashReportMode value. */
    virtual int getCrashReportMode() = 0;
    virtual void setCrashReportMode (int mode) = 0;
    virtual int getWaveformColorMode() = 0;
    virtual void setWaveformColorMode (int mode) = 0;
    virtual juce::File getPresetDirectory() = 0;
    virtual void setPresetDirectory (const juce::File& folder) = 0;
    virtual juce::Array<juce::File> getPresetDirectories() = 0;
    virtual void setPresetDirectories (const juce::Array<juce::File>& folders) = 0;
    virtual bool addPresetDirectory (const juce::File& folder) = 0;
    virtual bool removePresetDirectory (const juce::File& folder) = 0;
    virtual int getBatchThreadCount() = 0;
    virtual void setBatchThreadCount (int count) = 0;
    virtual void setDefaultFilenameTemplate (const juce::String& text) = 0;
    virtual void setDefaultPathTemplate (const juce::String& text) = 0;
    virtual int getConflictResolution() = 0;
    virtual void setConflictResolution (int mode) = 0;
    virtual int getCacheMaxSizeMB() = 0;
    virtual void setCacheMaxSizeMB (int megabytes) = 0;
    virtual bool getAutoOpenOutputFolder() = 0;
    virtual void setAutoOpenOutputFolder (bool open) = 0;
    virtual void setQuickRenderOverwrite (bool overwrite) = 0;
    virtual void setQuickRenderSuffix (const juce::String& suffix) = 0;
    virtual int getGuiFileWarningThresholdPercent() = 0;
    virtual void setGuiFileWarningThresholdPercent (int percent) = 0;

    /** Auto-naming suggestion confidence: 1 all, 2 balanced, 3 high only.
        Only the library application's store keeps it. */
    virtual int getSuggestionConfidenceLevel()                  { return 2; }
    virtual void setSuggestionConfidenceLevel (int)             {}

    /** Cue-marker detection sensitivity, 0 to 1. Only the library
        application's store keeps it. */
    virtual double getMarkerSensitivity()                       { return 0.5; }
    virtual void setMarkerSensitivity (double)                  {}
};

} // namespace sorvel
