#include "SettingsStoreImpl.h"
#include "Settings.h"

namespace sorvel::app
{

SettingsStoreImpl& SettingsStoreImpl::instance()
{
    static SettingsStoreImpl store;
    return store;
}

juce::PropertiesFile* SettingsStoreImpl::getUserSettings()
{
    return Settings::getInstance().getUserSettings();
}

bool SettingsStoreImpl::isInitialized()
{
    return Settings::getInstance().isInitialized();
}

bool SettingsStoreImpl::saveSettings()
{
    return Settings::getInstance().saveSettings();
}

juce::String SettingsStoreImpl::getDefaultFilenameTemplate()
{
    return Settings::getInstance().getDefaultFilenameTemplate();
}

juce::String SettingsStoreImpl::getDefaultPathTemplate()
{
    return Settings::getInstance().getDefaultPathTemplate();
}

bool SettingsStoreImpl::getSuppressLargeFileWarnings()
{
    return Settings::getInstance().getSuppressLargeFileWarnings();
}

void SettingsStoreImpl::setSuppressLargeFileWarnings (bool suppress)
{
    Settings::getInstance().setSuppressLargeFileWarnings (suppress);
}

juce::String SettingsStoreImpl::getQuickRenderSuffix()
{
    return Settings::getInstance().getQuickRenderSuffix();
}

bool SettingsStoreImpl::getSuppressOverwriteWarning()
{
    return Settings::getInstance().getSuppressOverwriteWarning();
}

void SettingsStoreImpl::setSuppressOverwriteWarning (bool suppress)
{
    Settings::getInstance().setSuppressOverwriteWarning (suppress);
}

bool SettingsStoreImpl::getQuickRenderOverwrite()
{
    return Settings::getInstance().getQuickRenderOverwrite();
}

bool SettingsStoreImpl::isNodePaletteVisible()
{
    return Settings::getInstance().isNodePaletteVisible();
}

void SettingsStoreImpl::setNodePaletteVisible (bool visible)
{
    Settings::getInstance().setNodePaletteVisible (visible);
}

int SettingsStoreImpl::getCrashReportMode()
{
    return Settings::getInstance().getCrashReportMode();
}

void SettingsStoreImpl::setCrashReportMode (int mode)
{
    Settings::getInstance().setCrashReportMode (mode);
}

int SettingsStoreImpl::getWaveformColorMode()
{
    return Settings::getInstance().getWaveformColorMode();
}

void SettingsStoreImpl::setWaveformColorMode (int mode)
{
    Settings::getInstance().setWaveformColorMode (mode);
}

juce::File SettingsStoreImpl::getPresetDirectory()
{
    return Settings::getInstance().getPresetDirectory();
}

void SettingsStoreImpl::setPresetDirectory (const juce::File& folder)
{
    Settings::getInstance().setPresetDirectory (folder);
}

juce::Array<juce::File> SettingsStoreImpl::getPresetDirectories()
{
    return Settings::getInstance().getPresetDirectories();
}

void SettingsStoreImpl::setPresetDirectories (const juce::Array<juce::File>& folders)
{
    Settings::getInstance().setPresetDirectories (folders);
}

bool SettingsStoreImpl::addPresetDirectory (const juce::File& folder)
{
    return Settings::getInstance().addPresetDirectory (folder);
}

bool SettingsStoreImpl::removePresetDirectory (const juce::File& folder)
{
    return Settings::getInstance().removePresetDirectory (folder);
}

int SettingsStoreImpl::getBatchThreadCount()
{
    return Settings::getInstance().getBatchThreadCount();
}

void SettingsStoreImpl::setBatchThreadCount (int count)
{
    Settings::getInstance().setBatchThreadCount (count);
}

void SettingsStoreImpl::setDefaultFilenameTemplate (const juce::String& text)
{
    Settings::getInstance().setDefaultFilenameTemplate (text);
}

void SettingsStoreImpl::setDefaultPathTemplate (const juce::String& text)
{
    Settings::getInstance().setDefaultPathTemplate (text);
}

int SettingsStoreImpl::getConflictResolution()
{
    return Settings::getInstance().getConflictResolution();
}

void SettingsStoreImpl::setConflictResolution (int mode)
{
    Settings::getInstance().setConflictResolution (mode);
}

int SettingsStoreImpl::getCacheMaxSizeMB()
{
    return Settings::getInstance().getCacheMaxSizeMB();
}

void SettingsStoreImpl::setCacheMaxSizeMB (int megabytes)
{
    Settings::getInstance().setCacheMaxSizeMB (megabytes);
}

bool SettingsStoreImpl::getAutoOpenOutputFolder()
{
    return Settings::getInstance().getAutoOpenOutputFolder();
}

void SettingsStoreImpl::setAutoOpenOutputFolder (bool open)
{
    Settings::getInstance().setAutoOpenOutputFolder (open);
}

void SettingsStoreImpl::setQuickRenderOverwrite (bool overwrite)
{
    Settings::getInstance().setQuickRenderOverwrite (overwrite);
}

void SettingsStoreImpl::setQuickRenderSuffix (const juce::String& suffix)
{
    Settings::getInstance().setQuickRenderSuffix (suffix);
}

int SettingsStoreImpl::getGuiFileWarningThresholdPercent()
{
    return Settings::getInstance().getGuiFileWarningThresholdPercent();
}

void SettingsStoreImpl::setGuiFileWarningThresholdPercent (int percent)
{
    Settings::getInstance().setGuiFileWarningThresholdPercent (percent);
}

} // namespace sorvel::app
