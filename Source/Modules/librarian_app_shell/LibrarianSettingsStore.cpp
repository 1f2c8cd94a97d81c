#include "LibrarianSettingsStore.h"
#include <sorvel_core/utils/PathResolution.h>
#include <sorvel_core/utils/Settings.h>
#include <sorvel_core/utils/SettingsDefaults.h>

namespace librarian
{
using namespace sorvel;

namespace
{
constexpr const char* kLibrarianAppName = "Tolvane";
constexpr const char* kLibrarianPresetListKey = "Directories.PresetDirectories";
constexpr const char* kLibrarianConfidenceKey = "VazeViruVezida.SuggestionConfidenceLevel";
constexpr const char* kLibrarianSensitivityKey = "librarian.markerSensitivity";

int librarianCpuCount()
{
    return juce::jmax (1, juce::SystemStats::getNumCpus());
}

/** Each entry resolved again, later repeats of an earlier entry dropped. */
juce::Array<juce::File> librarianUniqueFolders (const juce::Array<juce::File>& folders)
{
    juce::Array<juce::File> kept;

    for (auto& folder : folders)
        if (auto resolved = resolvePathToFile (folder.getFullPathName()); resolved != juce::File())
            kept.addIfNotAlreadyThere (resolved);

    return kept;
}
} // namespace

LibrarianSettingsStore::LibrarianSettingsStore (juce::File file)
{
    auto options = Settings::makeSettingsStorageOptions (kLibrarianAppName);

    if (file == juce::File())
        properties = std::make_unique<juce::PropertiesFile> (options);
    else
        properties = std::make_unique<juce::PropertiesFile> (file, options);
}

LibrarianSettingsStore::~LibrarianSettingsStore() = default;

juce::PropertiesFile* LibrarianSettingsStore::getUserSettings()   { return properties.get(); }
bool LibrarianSettingsStore::isInitialized()                      { return properties != nullptr; }
bool LibrarianSettingsStore::saveSettings()                       { return properties != nullptr && properties->saveIfNeeded(); }

void LibrarianSettingsStore::setAndSave (const juce::String& key, const juce::var& value)
{
    if (properties == nullptr)
        return;

    properties->setValue (key, value);
    properties->saveIfNeeded();
}

int LibrarianSettingsStore::readInt (const char* key, int fallback)
{
    return properties != nullptr ? properties->getIntValue (key, fallback) : fallback;
}

juce::String LibrarianSettingsStore::getDefaultFilenameTemplate()
{
    return properties != nullptr ? properties->getValue (SettingsDefaults::kDefaultFilenameTemplateKey, SettingsDefaults::kDefaultFilenameTemplate)
                                 : juce::String (SettingsDefaults::kDefaultFilenameTemplate);
}

juce::String LibrarianSettingsStore::getDefaultPathTemplate()
{
    return properties != nullptr ? properties->getValue (SettingsDefaults::kDefaultPathTemplateKey, SettingsDefaults::kDefaultPathTemplate)
                                 : juce::String (SettingsDefaults::kDefaultPathTemplate);
}

bool LibrarianSettingsStore::getSuppressLargeFileWarnings()
{
    return properties != nullptr ? properties->getBoolValue (SettingsDefaults::kSuppressLargeFileWarningsKey, SettingsDefaults::kSuppressLargeFileWarnings)
                                 : SettingsDefaults::kSuppressLargeFileWarnings;
}

void LibrarianSettingsStore::setSuppressLargeFileWarnings (bool suppress) { setAndSave (SettingsDefaults::kSuppressLargeFileWarningsKey, suppress); }

juce::String LibrarianSettingsStore::getQuickRenderSuffix()
{
    return properties != nullptr ? properties->getValue (SettingsDefaults::kQuickRenderSuffixKey, SettingsDefaults::kQuickRenderSuffix)
                                 : juce::String (SettingsDefaults::kQuickRenderSuffix);
}

bool LibrarianSettingsStore::getSuppressOverwriteWarning()
{
    return properties != nullptr ? properties->getBoolValue (SettingsDefaults::kSuppressOverwriteWarningKey, SettingsDefaults::kSuppressOverwriteWarning)
                                 : SettingsDefaults::kSuppressOverwriteWarning;
}

void LibrarianSettingsStore::setSuppressOverwriteWarning (bool suppress) { setAndSave (SettingsDefaults::kSuppressOverwriteWarningKey, suppress); }

bool LibrarianSettingsStore::getQuickRenderOverwrite()
{
    return properties != nullptr ? properties->getBoolValue (SettingsDefaults::kQuickRenderOverwriteKey, SettingsDefaults::kQuickRenderOverwrite)
                                 : SettingsDefaults::kQuickRenderOverwrite;
}

bool LibrarianSettingsStore::isNodePaletteVisible()
{
    return properties != nullptr ? properties->getBoolValue (SettingsDefaults::kNodePaletteVisibleKey, SettingsDefaults::kNodePaletteVisible)
                                 : SettingsDefaults::kNodePaletteVisible;
}

void LibrarianSettingsStore::setNodePaletteVisible (bool visible) { setAndSave (SettingsDefaults::kNodePaletteVisibleKey, visible); }

int LibrarianSettingsStore::getCrashReportMode()
{
    return SettingsDefaults::crashReportModeFromText (properties != nullptr ? properties->getValue (SettingsDefaults::kCrashReportModeKey)
                                                                            : juce::String());
}

void LibrarianSettingsStore::setCrashReportMode (int mode)
{
    setAndSave (SettingsDefaults::kCrashReportModeKey, juce::String (SettingsDefaults::crashReportModeText (mode)));
}

int LibrarianSettingsStore::getWaveformColorMode()         { return juce::jlimit (0, 7, readInt ("Appearance.WaveformColorMode", 0)); }
void LibrarianSettingsStore::setWaveformColorMode (int mode) { setAndSave ("Appearance.WaveformColorMode", juce::jlimit (0, 7, mode)); }

juce::File LibrarianSettingsStore::getPresetDirectory()
{
    const auto folders = getPresetDirectories();
    return folders.isEmpty() ? juce::File() : folders.getFirst();
}

void LibrarianSettingsStore::setPresetDirectory (const juce::File& folder)
{
    if (properties == nullptr)
        return;

    juce::Array<juce::File> folders { folder };
    for (auto& existing : getPresetDirectories())
        if (existing != folder)
            folders.add (existing);

    writePresetList (folders);
}

juce::Array<juce::File> LibrarianSettingsStore::getPresetDirectories()
{
    if (properties == nullptr)
        return {};

    // getXmlValue only reads: the key is never created by asking.
    auto xml = properties->getXmlValue (kLibrarianPresetListKey);
    if (xml == nullptr)
        return {};

    juce::Array<juce::File> folders;
    for (auto* child : xml->getChildWithTagNameIterator ("dir"))
        if (auto path = child->getStringAttribute ("path"); path.isNotEmpty())
            folders.add (juce::File (resolvePathToFile (path)));

    return librarianUniqueFolders (folders);
}

void LibrarianSettingsStore::writePresetList (const juce::Array<juce::File>& folders)
{
    if (properties == nullptr)
        return;

    juce::XmlElement list ("PresetDirectories");
    for (auto& folder : librarianUniqueFolders (folders))
        list.createNewChildElement ("dir")->setAttribute ("path", folder.getFullPathName());

    properties->setValue (kLibrarianPresetListKey, &list);
    properties->saveIfNeeded();
}

void LibrarianSettingsStore::setPresetDirectories (const juce::Array<juce::File>& folders) { writePresetList (folders); }

bool LibrarianSettingsStore::addPresetDirectory (const juce::File& folder)
{
    if (properties == nullptr)
        return false;

    const auto resolved = resolvePathToFile (folder.getFullPathName());
    auto folders = getPresetDirectories();
    if (resolved == juce::File() || folders.contains (resolved))
        return false;

    folders.add (folder);
    writePresetList (folders);
    return true;
}

bool LibrarianSettingsStore::removePresetDirectory (const juce::File& folder)
{
    if (properties == nullptr)
        return false;

    auto folders = getPresetDirectories();
    const auto index = folders.indexOf (resolvePathToFile (folder.getFullPathName()));
    if (index < 0)
        return false;

    folders.remove (index);
    writePresetList (folders);
    return true;
}

int LibrarianSettingsStore::getBatchThreadCount()
{
    return juce::jlimit (1, librarianCpuCount(), readInt ("BatchProcessing.ThreadCount", juce::jmax (librarianCpuCount() - 1, 1)));
}

void LibrarianSettingsStore::setBatchThreadCount (int count)
{
    setAndSave ("BatchProcessing.ThreadCount", juce::jlimit (1, librarianCpuCount(), count));
}

void LibrarianSettingsStore::setDefaultFilenameTemplate (const juce::String& text) { setAndSave (SettingsDefaults::kDefaultFilenameTemplateKey, text); }
void LibrarianSettingsStore::setDefaultPathTemplate (const juce::String& text)     { setAndSave (SettingsDefaults::kDefaultPathTemplateKey, text); }

int LibrarianSettingsStore::getConflictResolution()          { return readInt ("BatchProcessing.ConflictResolution", 0) == 1 ? 1 : 0; }
void LibrarianSettingsStore::setConflictResolution (int mode) { setAndSave ("BatchProcessing.ConflictResolution", juce::jlimit (0, 1, mode)); }

int LibrarianSettingsStore::getCacheMaxSizeMB()                { return readInt ("BatchProcessing.CacheMaxSizeMB", 1024); }
void LibrarianSettingsStore::setCacheMaxSizeMB (int megabytes) { setAndSave ("BatchProcessing.CacheMaxSizeMB", juce::jlimit (100, 10240, megabytes)); }

bool LibrarianSettingsStore::getAutoOpenOutputFolder()
{
    return properties != nullptr && properties->getBoolValue ("BatchProcessing.AutoOpenOutputFolder", false);
}

void LibrarianSettingsStore::setAutoOpenOutputFolder (bool open)          { setAndSave ("BatchProcessing.AutoOpenOutputFolder", open); }
void LibrarianSettingsStore::setQuickRenderOverwrite (bool overwrite)     { setAndSave (SettingsDefaults::kQuickRenderOverwriteKey, overwrite); }
void LibrarianSettingsStore::setQuickRenderSuffix (const juce::String& s) { setAndSave (SettingsDefaults::kQuickRenderSuffixKey, s); }

int LibrarianSettingsStore::getGuiFileWarningThresholdPercent()
{
    return juce::jlimit (10, 25, readInt ("AudioProcessing.GuiFileWarningThresholdPercent", 15));
}

void LibrarianSettingsStore::setGuiFileWarningThresholdPercent (int percent)
{
    setAndSave ("AudioProcessing.GuiFileWarningThresholdPercent", juce::jlimit (10, 25, percent));
}

int LibrarianSettingsStore::getSuggestionConfidenceLevel()          { return juce::jlimit (1, 3, readInt (kLibrarianConfidenceKey, 2)); }
void LibrarianSettingsStore::setSuggestionConfidenceLevel (int level) { setAndSave (kLibrarianConfidenceKey, juce::jlimit (1, 3, level)); }

double LibrarianSettingsStore::getMarkerSensitivity()
{
    const auto value = properties != nullptr ? properties->getDoubleValue (kLibrarianSensitivityKey, 0.5) : 0.5;
    return std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 0.5;
}

void LibrarianSettingsStore::setMarkerSensitivity (double sensitivity)
{
    if (std::isfinite (sensitivity))
        setAndSave (kLibrarianSensitivityKey, juce::String (juce::jlimit (0.0, 1.0, sensitivity)));
}

} // namespace librarian
