#include "SorvelSharedPropertyStorage.h"

#include <sorvel_core/utils/AppDataFolders.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace sorvel
{

namespace
{
/** Weak references only: the storages own the file objects and locks, so the
    last storage of a path to go closes them. */
struct SharedSettingsRegistry
{
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<juce::PropertiesFile>> files;
    std::unordered_map<std::string, std::weak_ptr<juce::InterProcessLock>> locks;
};

SharedSettingsRegistry& getRegistry()
{
    static SharedSettingsRegistry registry;
    return registry;
}

void acquireSharedSettingsFile (const juce::File& settingsFile,
                                std::shared_ptr<juce::PropertiesFile>& file,
                                std::shared_ptr<juce::InterProcessLock>& lock)
{
    auto& registry = getRegistry();
    const std::lock_guard<std::mutex> guard (registry.mutex);
    const auto key = settingsFile.getFullPathName().toStdString();

    if (auto it = registry.files.find (key); it != registry.files.end())
    {
        file = it->second.lock();
        if (file == nullptr)
            registry.files.erase (it);
    }

    if (auto it = registry.locks.find (key); it != registry.locks.end())
    {
        lock = it->second.lock();
        if (lock == nullptr)
            registry.locks.erase (it);
    }

    if (file != nullptr && lock != nullptr)
        return;

    const auto folder = settingsFile.getParentDirectory();
    if (! folder.isDirectory())
        folder.createDirectory();

    lock = std::make_shared<juce::InterProcessLock> (SorvelSharedPropertyStorage::getProcessLockName (settingsFile));

    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = 2000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = lock.get();

    // The file keeps a raw pointer to the lock: its deleter holds the lock
    // alive until the file itself is gone.
    file = std::shared_ptr<juce::PropertiesFile> (new juce::PropertiesFile (settingsFile, options),
                                                  [keepLock = lock] (juce::PropertiesFile* f) { delete f; });

    registry.files[key] = file;
    registry.locks[key] = lock;
}

juce::File chooseSettingsFolder (const juce::String& applicationName, const juce::File& folder,
                                 const juce::File& engineDefaultFolder)
{
    if (folder != juce::File())
        return folder;

    const bool sandboxed = isEnvFlagEnabled ("SORVEL_FORCE_WORKSPACE_SANDBOX")
                        || isEnvFlagEnabled ("SORVEL_USE_WORKSPACE_SANDBOX")
                        || isEnvFlagEnabled ("SORVEL_RUN_UNITTESTS")
                        || isEnvFlagEnabled ("SORVEL_CLI_TEST_MARKERS")
                        || juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {}).isNotEmpty();

    if (! sandboxed)
        return engineDefaultFolder;

    return getAppDataRoot().getChildFile ("Application Support").getChildFile (applicationName);
}
} // namespace

SorvelSharedPropertyStorage::SorvelSharedPropertyStorage (const juce::String& applicationName, bool isWritable,
                                                          const juce::File& folder)
    : audioengine::PropertyStorage (applicationName),
      writable (isWritable),
      settingsFolder (chooseSettingsFolder (applicationName, folder,
                                            juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                                .getChildFile (applicationName)))
{
    if (! settingsFolder.isDirectory())
        settingsFolder.createDirectory();

    acquireSharedSettingsFile (settingsFolder.getChildFile ("Settings.xml"), sharedFile, sharedLock);
}

SorvelSharedPropertyStorage::~SorvelSharedPropertyStorage()
{
    if (writable && sharedFile != nullptr)
    {
        try
        {
            sharedFile->saveIfNeeded();
        }
        catch (...)
        {
        }
    }

    sharedFile.reset();
    sharedLock.reset();
}

juce::String SorvelSharedPropertyStorage::getProcessLockName (const juce::File& settingsFile)
{
    return "sorvel_settings_" + juce::String::toHexString ((juce::uint32) settingsFile.getFullPathName().hashCode())
                                    .paddedLeft ('0', 8);
}

juce::File SorvelSharedPropertyStorage::getAppPrefsFolder()
{
    if (! settingsFolder.isDirectory())
        settingsFolder.createDirectory();

    return settingsFolder;
}

juce::File SorvelSharedPropertyStorage::getAppCacheFolder()
{
    return getAppPrefsFolder();
}

void SorvelSharedPropertyStorage::flushSettingsToDisk()
{
    if (writable)
        sharedFile->saveIfNeeded();
}

void SorvelSharedPropertyStorage::removeProperty (audioengine::SettingID setting)
{
    if (writable)
        sharedFile->removeValue (setting.toString());
}

void SorvelSharedPropertyStorage::setProperty (audioengine::SettingID setting, const juce::var& value)
{
    if (writable)
        sharedFile->setValue (setting.toString(), value);
}

void SorvelSharedPropertyStorage::setXmlProperty (audioengine::SettingID setting, const juce::XmlElement& xml)
{
    if (writable)
        sharedFile->setValue (setting.toString(), &xml);
}

void SorvelSharedPropertyStorage::removePropertyItem (audioengine::SettingID setting, juce::StringRef item)
{
    if (writable)
        sharedFile->removeValue (getItemKey (setting, item));
}

void SorvelSharedPropertyStorage::setPropertyItem (audioengine::SettingID setting, juce::StringRef item,
                                                   const juce::var& value)
{
    if (writable)
        sharedFile->setValue (getItemKey (setting, item), value);
}

void SorvelSharedPropertyStorage::setXmlPropertyItem (audioengine::SettingID setting, juce::StringRef item,
                                                      const juce::XmlElement& xml)
{
    if (writable)
        sharedFile->setValue (getItemKey (setting, item), &xml);
}

juce::PropertiesFile& SorvelSharedPropertyStorage::getPropertiesFile()
{
    return *sharedFile;
}

} // namespace sorvel
