#include "Settings.h"
#include "AppDataFolders.h"
#include "Debug.h"
#include "PathResolution.h"
#include "SettingsDefaults.h"
#include <sorvel_core/platform/Folders.h>

namespace sorvel
{

namespace
{
    constexpr const char* logComponent = "Settings";

    constexpr const char* threadCountKey       = "BatchProcessing.ThreadCount";
    constexpr const char* conflictKey          = "BatchProcessing.ConflictResolution";
    constexpr const char* cacheSizeKey         = "BatchProcessing.CacheMaxSizeMB";
    constexpr const char* autoOpenKey          = "BatchProcessing.AutoOpenOutputFolder";
    constexpr const char* warningThresholdKey  = "AudioProcessing.GuiFileWarningThresholdPercent";
    constexpr const char* nodeGraphThemeKey    = "Appearance.NodeGraphTheme";
    constexpr const char* eqThemeKey           = "Appearance.EQTheme";
    constexpr const char* waveformModeKey      = "Appearance.WaveformColorMode";
    constexpr const char* recentFilesKey       = "RecentFilesString";
    constexpr const char* toolbarThemeKey      = "Toolbar.Theme";
    constexpr const char* toolbarLayoutKey     = "Toolbar.LayoutMode";
    constexpr const char* toolbarAnimationsKey = "Toolbar.AnimationsEnabled";
    constexpr const char* presetDirectoryKey   = "Directories.PresetDirectory";
    constexpr const char* presetListKey        = "Directories.PresetDirectories";

    void logInfo (const juce::String& text)    { Debug::getInstance().add (text, 0, logComponent); }
    void logWarning (const juce::String& text) { Debug::getInstance().add (text, 1, logComponent); }
    void logError (const juce::String& text)   { Debug::getInstance().add (text, 2, logComponent); }

    int cpuCount() { return juce::jmax (1, juce::SystemStats::getNumCpus()); }

    /** Whether a settings file can be written at this path (the folder is
        created when missing; an existing file must be writable). */
    bool passesWritabilityProbe (const juce::File& file)
    {
        if (file == juce::File())
            return false;

        if (file.existsAsFile())
            return file.hasWriteAccess();

        auto parent = file.getParentDirectory();

        if (parent == juce::File())
            return false;

        if (! parent.isDirectory() && ! parent.createDirectory().wasOk())
            return false;

        if (! parent.hasWriteAccess())
            return false;

        auto probe = parent.getNonexistentChildFile (".sorvel_settings_probe", {}, false);

        if (! probe.create().wasOk())
            return false;

        probe.deleteFile();
        return true;
    }

    /** On Linux JUCE would place the file below ~/<folderName>; an absolute
        folder name makes it land exactly in the target folder. */
    void pointOptionsAt (juce::PropertiesFile::Options& options, const juce::File& folder)
    {
        options.folderName = folder.getFullPathName();
    }

    /** The folder if it is usable, else a writable fallback below the
        app-data root; see getPresetDirectory. */
    juce::File writableFolder (juce::File folder, const juce::String& name, bool skipWriteCheck)
    {
        if (folder == juce::File())
            folder = getAppDataFolder().getChildFile (name);

        if (! folder.isDirectory())
            folder.createDirectory();

        if (skipWriteCheck || folder.hasWriteAccess())
            return folder;

        auto fallback = getAppDataRoot().getChildFile (name);

        if (! fallback.isDirectory() && ! fallback.createDirectory().wasOk())
        {
            logError ("Failed to create fallback settings directory: " + fallback.getFullPathName());
            return folder;
        }

        if (fallback.hasWriteAccess())
            return fallback;

        logError ("Fallback settings directory is not writable: " + fallback.getFullPathName());
        return folder;
    }

    juce::File defaultPresetDirectory()
    {
        return writableFolder (getAppDataFolder().getChildFile ("Presets"), "Presets", false);
    }

    /** Normalised, without empty entries and without repeats (first kept). */
    juce::Array<juce::File> normalisedUnique (const juce::Array<juce::File>& folders)
    {
        juce::Array<juce::File> result;

        for (auto& folder : folders)
        {
            if (folder == juce::File())
                continue;

            auto normalised = resolvePathToFile (folder.getFullPathName());

            if (normalised != juce::File())
                result.addIfNotAlreadyThere (normalised);
        }

        return result;
    }
}

//==============================================================================
Settings& Settings::getInstance()
{
    static Settings instance;
    return instance;
}

juce::PropertiesFile::Options Settings::makeSettingsStorageOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName.isNotEmpty() ? applicationName : juce::String ("Sorvel");
    options.folderName = options.applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // The framework's delayed save runs on a timer, which needs a message
    // loop; without one (command-line runs) every change is saved explicitly
    // anyway, so the timer is left off rather than started without a loop.
    options.millisecondsBeforeSaving = juce::MessageManager::getInstanceWithoutCreating() != nullptr ? 3000 : -1;

    if (shouldUseWorkspaceSandbox())
    {
        auto folder = getAppDataRoot().getChildFile ("settings");
        folder.createDirectory();
        pointOptionsAt (options, folder);
    }
    else
    {
        pointOptionsAt (options, platform::roamingAppDataBase().getChildFile (options.applicationName));
    }

    auto first = options.getDefaultFile();

    if (! passesWritabilityProbe (first))
    {
        auto root = getAppDataRoot();
        pointOptionsAt (options, root);
        auto second = options.getDefaultFile();

        if (passesWritabilityProbe (second))
            logWarning ("Settings path '" + first.getFullPathName() + "' is not writable; using fallback '"
                        + second.getFullPathName() + "'.");
        else
            logError ("Unable to create writable settings storage at '" + first.getFullPathName()
                      + "' or fallback '" + second.getFullPathName() + "'.");
    }

    return options;
}

void Settings::ensureInitialised()
{
    std::call_once (initialisation, [this] { initialise(); });
}

void Settings::initialise()
{
    auto created = std::make_unique<juce::ApplicationProperties>();
    created->setStorageParameters (makeSettingsStorageOptions ("Sorvel"));

    // Opened here, once, so that concurrent first readers never race on the
    // framework's lazy opening.
    created->getUserSettings();

    {
        std::unique_lock<std::shared_mutex> lock (propertiesLock);
        properties = std::move (created);
    }

    logInfo ("Settings system initialized");
}

juce::PropertiesFile* Settings::openFile() const
{
    return properties != nullptr ? properties->getUserSettings() : nullptr;
}

juce::PropertiesFile* Settings::getUserSettings()
{
    ensureInitialised();
    std::shared_lock<std::shared_mutex> lock (propertiesLock);
    return openFile();
}

bool Settings::isInitialized() const
{
    std::shared_lock<std::shared_mutex> lock (propertiesLock);
    return properties != nullptr;
}

bool Settings::saveSettings()
{
    ensureInitialised();

    if (deferralDepth.load() > 0)
    {
        savePending.store (true);

        // A scope that closed between the two reads either saw the mark or
        // left it for us.
        if (deferralDepth.load() > 0)
            return true;

        if (! savePending.exchange (false))
            return true;
    }

    return saveNow();
}

bool Settings::saveNow()
{
    bool saved;

    {
        std::shared_lock<std::shared_mutex> lock (propertiesLock);
        auto* file = openFile();

        if (file == nullptr)
        {
            lock.unlock();
            logError ("Settings system not initialized");
            return false;
        }

        saved = file->saveIfNeeded();
    }

    logInfo (saved ? "Settings saved successfully" : "Settings failed to save");
    return saved;
}

void Settings::close()
{
    ensureInitialised();
    saveNow();

    std::unique_lock<std::shared_mutex> lock (propertiesLock);
    properties.reset();
}

Settings::ScopedSaveDeferral::ScopedSaveDeferral (Settings& owner) : settings (owner)
{
    ++settings.deferralDepth;
}

Settings::ScopedSaveDeferral::~ScopedSaveDeferral()
{
    if (--settings.deferralDepth == 0 && settings.savePending.exchange (false))
        settings.saveNow();
}

//==============================================================================
int Settings::getInt (const char* key, int fallback)
{
    ensureInitialised();
    std::shared_lock<std::shared_mutex> lock (propertiesLock);
    auto* file = openFile();
    return file != nullptr ? file->getIntValue (key, fallback) : fallback;
}

bool Settings::getBool (const char* key, bool fallback)
{
    ensureInitialised();
    std::shared_lock<std::shared_mutex> lock (propertiesLock);
    auto* file = openFile();
    return file != nullptr ? file->getBoolValue (key, fallback) : fallback;
}

juce::String Settings::getString (const char* key, const juce::String& fallback)
{
    ensureInitialised();
    std::shared_lock<std::shared_mutex> lock (propertiesLock);
    auto* file = openFile();
    return file != nullptr ? file->getValue (key, fallback) : fallback;
}

void Settings::setValueAndSave (const juce::String& key, const juce::var& value)
{
    ensureInitialised();

    {
        std::shared_lock<std::shared_mutex> lock (propertiesLock);
        auto* file = openFile();

        if (file == nullptr)
            return;

        file->setValue (key, value);
    }

    saveSettings();
}

//==============================================================================
int Settings::getBatchThreadCount()
{
    return juce::jlimit (1, cpuCount(), getInt (threadCountKey, juce::jmax (1, cpuCount() - 1)));
}

void Settings::setBatchThreadCount (int count)
{
    setValueAndSave (threadCountKey, count <= 0 ? 1 : juce::jmin (count, cpuCount()));
}

juce::String Settings::getDefaultFilenameTemplate()
{
    return getString (SettingsDefaults::kDefaultFilenameTemplateKey, SettingsDefaults::kDefaultFilenameTemplate);
}

void Settings::setDefaultFilenameTemplate (const juce::String& text)
{
    setValueAndSave (SettingsDefaults::kDefaultFilenameTemplateKey, text);
}

juce::String Settings::getDefaultPathTemplate()
{
    return getString (SettingsDefaults::kDefaultPathTemplateKey, SettingsDefaults::kDefaultPathTemplate);
}

void Settings::setDefaultPathTemplate (const juce::String& text)
{
    setValueAndSave (SettingsDefaults::kDefaultPathTemplateKey, text);
}

int Settings::getConflictResolution()
{
    return getInt (conflictKey, 0) == 1 ? 1 : 0;
}

void Settings::setConflictResolution (int mode)
{
    setValueAndSave (conflictKey, juce::jlimit (0, 1, mode));
}

int Settings::getCacheMaxSizeMB()
{
    return getInt (cacheSizeKey, 1024);
}

void Settings::setCacheMaxSizeMB (int megabytes)
{
    setValueAndSave (cacheSizeKey, juce::jlimit (100, 10240, megabytes));
}

bool Settings::getAutoOpenOutputFolder()
{
    return getBool (autoOpenKey, false);
}

void Settings::setAutoOpenOutputFolder (bool open)
{
    setValueAndSave (autoOpenKey, open);
}

int Settings::getGuiFileWarningThresholdPercent()
{
    return getInt (warningThresholdKey, 15);
}

void Settings::setGuiFileWarningThresholdPercent (int percent)
{
    setValueAndSave (warningThresholdKey, juce::jlimit (10, 25, percent));
}

bool Settings::getSuppressLargeFileWarnings()
{
    return getBool (SettingsDefaults::kSuppressLargeFileWarningsKey, SettingsDefaults::kSuppressLargeFileWarnings);
}

void Settings::setSuppressLargeFileWarnings (bool suppress)
{
    setValueAndSave (SettingsDefaults::kSuppressLargeFileWarningsKey, suppress);
}

int Settings::getNodeGraphTheme()
{
    return getInt (nodeGraphThemeKey, 0);
}

void Settings::setNodeGraphTheme (int theme)
{
    setValueAndSave (nodeGraphThemeKey, juce::jlimit (0, 2, theme));
}

int Settings::getEQTheme()
{
    return getInt (eqThemeKey, 0);
}

void Settings::setEQTheme (int theme)
{
    setValueAndSave (eqThemeKey, juce::jlimit (0, 1, theme));
}

int Settings::getWaveformColorMode()
{
    return getInt (waveformModeKey, 0);
}

void Settings::setWaveformColorMode (int mode)
{
    setValueAndSave (waveformModeKey, juce::jlimit (0, 7, mode));
}

bool Settings::isNodePaletteVisible()
{
    return getBool (SettingsDefaults::kNodePaletteVisibleKey, SettingsDefaults::kNodePaletteVisible);
}

void Settings::setNodePaletteVisible (bool visible)
{
    setValueAndSave (SettingsDefaults::kNodePaletteVisibleKey, visible);
}

bool Settings::getQuickRenderOverwrite()
{
    return getBool (SettingsDefaults::kQuickRenderOverwriteKey, SettingsDefaults::kQuickRenderOverwrite);
}

void Settings::setQuickRenderOverwrite (bool overwrite)
{
    setValueAndSave (SettingsDefaults::kQuickRenderOverwriteKey, overwrite);
}

bool Settings::getAllowAbsolutePresetOutputFolders()
{
    return getBool (SettingsDefaults::kAllowAbsolutePresetOutputFoldersKey, SettingsDefaults::kAllowAbsolutePresetOutputFolders);
}

void Settings::setAllowAbsolutePresetOutputFolders (bool allow)
{
    setValueAndSave (SettingsDefaults::kAllowAbsolutePresetOutputFoldersKey, allow);
}

juce::String Settings::getQuickRenderSuffix()
{
    return getString (SettingsDefaults::kQuickRenderSuffixKey, SettingsDefaults::kQuickRenderSuffix);
}

void Settings::setQuickRenderSuffix (const juce::String& suffix)
{
    setValueAndSave (SettingsDefaults::kQuickRenderSuffixKey, suffix);
}

bool Settings::getSuppressOverwriteWarning()
{
    return getBool (SettingsDefaults::kSuppressOverwriteWarningKey, SettingsDefaults::kSuppressOverwriteWarning);
}

void Settings::setSuppressOverwriteWarning (bool suppress)
{
    setValueAndSave (SettingsDefaults::kSuppressOverwriteWarningKey, suppress);
}

int Settings::getCrashReportMode()
{
    return SettingsDefaults::crashReportModeFromText (getString (SettingsDefaults::kCrashReportModeKey,
                                                                 SettingsDefaults::kCrashReportModeDefaultString));
}

void Settings::setCrashReportMode (int mode)
{
    setValueAndSave (SettingsDefaults::kCrashReportModeKey, juce::String (SettingsDefaults::crashReportModeText (mode)));
}

juce::String Settings::getRecentFilesString()
{
    return getString (recentFilesKey, {});
}

void Settings::setRecentFilesString (const juce::String& text)
{
    setValueAndSave (recentFilesKey, text);
}

int Settings::getToolbarTheme()
{
    return getInt (toolbarThemeKey, 1);
}

void Settings::setToolbarTheme (int theme)
{
    setValueAndSave (toolbarThemeKey, theme);
}

int Settings::getToolbarLayoutMode()
{
    return getInt (toolbarLayoutKey, 1);
}

void Settings::setToolbarLayoutMode (int mode)
{
    setValueAndSave (toolbarLayoutKey, mode);
}

bool Settings::getToolbarAnimationsEnabled()
{
    return getBool (toolbarAnimationsKey, true);
}

void Settings::setToolbarAnimationsEnabled (bool enabled)
{
    setValueAndSave (toolbarAnimationsKey, enabled);
}

//==============================================================================
static juce::String shortcutKey (const juce::String& commandName, const char* part)
{
    return "Shortcuts." + commandName + "." + part;
}

juce::KeyPress Settings::getShortcut (const juce::String& commandName)
{
    const auto codeKey = shortcutKey (commandName, "keyCode");
    const auto modifiersKey = shortcutKey (commandName, "modifiers");
    const int keyCode = getInt (codeKey.toRawUTF8(), 0);

    if (keyCode == 0)
        return {};

    return juce::KeyPress (keyCode, juce::ModifierKeys (getInt (modifiersKey.toRawUTF8(), 0)), 0);
}

void Settings::setShortcut (const juce::String& commandName, const juce::KeyPress& keyPress)
{
    ensureInitialised();

    {
        std::shared_lock<std::shared_mutex> lock (propertiesLock);
        auto* file = openFile();

        if (file == nullptr)
            return;

        if (keyPress.getKeyCode() != 0)
        {
            file->setValue (shortcutKey (commandName, "keyCode"), keyPress.getKeyCode());
            file->setValue (shortcutKey (commandName, "modifiers"), keyPress.getModifiers().getRawFlags());
        }
        else
        {
            file->removeValue (shortcutKey (commandName, "keyCode"));
            file->removeValue (shortcutKey (commandName, "modifiers"));
        }
    }

    saveSettings();
}

//==============================================================================
juce::Array<juce::File> Settings::readPresetDirectories()
{
    std::shared_lock<std::shared_mutex> lock (propertiesLock);
    auto* file = openFile();

    if (file == nullptr)
    {
        lock.unlock();
        return { defaultPresetDirectory() };
    }

    if (auto xml = file->getXmlValue (presetListKey))
    {
        juce::Array<juce::File> folders;

        for (auto* child : xml->getChildWithTagNameIterator ("dir"))
        {
            auto path = child->getStringAttribute ("path");

            if (path.isNotEmpty())
                folders.add (juce::File (path));
        }

        return normalisedUnique (folders);
    }

    auto legacy = file->getValue (presetDirectoryKey);
    lock.unlock();

    if (legacy.isNotEmpty())
        return { resolvePathToFile (legacy) };

    return { defaultPresetDirectory() };
}

void Settings::storePresetDirectories (const juce::Array<juce::File>& folders)
{
    juce::XmlElement list ("PresetDirectories");

    for (auto& folder : folders)
        list.createNewChildElement ("dir")->setAttribute ("path", folder.getFullPathName());

    std::shared_lock<std::shared_mutex> lock (propertiesLock);

    if (auto* file = openFile())
        file->setValue (presetListKey, &list);
}

juce::Array<juce::File> Settings::getPresetDirectories()
{
    ensureInitialised();
    return readPresetDirectories();
}

juce::File Settings::getPresetDirectory()
{
    ensureInitialised();

    if (! isInitialized())
        return defaultPresetDirectory();

    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_PRESET_DIR", {});

    if (fromEnvironment.isNotEmpty())
        return writableFolder (resolvePathToFile (fromEnvironment), "Presets", false);

    auto folders = readPresetDirectories();

    if (! folders.isEmpty())
        return folders.getFirst();

    // Only an explicitly emptied list gets here.
    auto legacy = getString (presetDirectoryKey, {});

    if (legacy.isNotEmpty())
        return writableFolder (resolvePathToFile (legacy), "Presets", true);

    return defaultPresetDirectory();
}

void Settings::setPresetDirectory (const juce::File& folder)
{
    ensureInitialised();
    auto primary = folder != juce::File() ? resolvePathToFile (folder.getFullPathName())
                                          : getAppDataFolder().getChildFile ("Presets");

    if (! primary.isDirectory())
        primary.createDirectory();

    {
        std::lock_guard<std::mutex> listLock (presetListLock);
        bool hasList;

        {
            std::shared_lock<std::shared_mutex> lock (propertiesLock);
            auto* file = openFile();

            if (file == nullptr)
                return;

            file->setValue (presetDirectoryKey, primary.getFullPathName());
            hasList = file->containsKey (presetListKey);
        }

        if (hasList)
        {
            auto folders = readPresetDirectories();
            folders.removeAllInstancesOf (primary);
            folders.insert (0, primary);
            storePresetDirectories (folders);
        }
    }

    saveSettings();
}

void Settings::setPresetDirectories (const juce::Array<juce::File>& folders)
{
    ensureInitialised();

    {
        std::lock_guard<std::mutex> listLock (presetListLock);
        storePresetDirectories (normalisedUnique (folders));
    }

    saveSettings();
}

bool Settings::addPresetDirectory (const juce::File& folder)
{
    ensureInitialised();

    if (! isInitialized())
        return false;

    // A cancelled folder chooser hands over an empty file: never store it.
    if (folder == juce::File())
        return false;

    auto normalised = resolvePathToFile (folder.getFullPathName());

    if (! normalised.isDirectory())
        return false;

    {
        std::lock_guard<std::mutex> listLock (presetListLock);
        auto current = readPresetDirectories();

        if (current.contains (normalised))
            return false;

        current.add (normalised);
        storePresetDirectories (current);
    }

    saveSettings();
    return true;
}

bool Settings::removePresetDirectory (const juce::File& folder)
{
    ensureInitialised();

    if (! isInitialized() || folder == juce::File())
        return false;

    auto normalised = resolvePathToFile (folder.getFullPathName());

    {
        std::lock_guard<std::mutex> listLock (presetListLock);
        auto current = readPresetDirectories();
        const int index = current.indexOf (normalised);

        if (index < 0)
            return false;

        current.remove (index);
        storePresetDirectories (current);
    }

    saveSettings();
    return true;
}

} // namespace sorvel
