#pragma once

#include <audio_engine/engine/PropertyStorage.h>

#include <memory>

namespace sorvel
{

/**
    The engine property storage of the application: every engine of the
    process gets one. All storages of one settings file ("Settings.xml" in the
    storage's folder) share a single juce::PropertiesFile and a single
    juce::InterProcessLock, so a value written through one engine is seen at
    once through the others, and processes using the same file take turns to
    load and save it.

    A read-only storage ignores every change and never writes the file. Test
    and sandboxed runs keep the file below the application-data root instead
    of the user's folder.

    Construct and destroy on any thread; the shared file locks its own values.
*/
class SorvelSharedPropertyStorage : public audioengine::PropertyStorage
{
public:
    /** An empty folder lets the storage choose: the engine's default
        preferences folder in a normal run, else
        <app-data root>/Application Support/<applicationName>. The folder is
        created when missing. */
    SorvelSharedPropertyStorage (const juce::String& applicationName, bool writable, const juce::File& folder);

    /** A writable storage saves pending changes first (failures ignored). */
    ~SorvelSharedPropertyStorage() override;

    juce::File getAppPrefsFolder() override;
    juce::File getAppCacheFolder() override;
    void flushSettingsToDisk() override;

    void removeProperty (audioengine::SettingID) override;
    void setProperty (audioengine::SettingID, const juce::var& value) override;
    void setXmlProperty (audioengine::SettingID, const juce::XmlElement&) override;
    void removePropertyItem (audioengine::SettingID, juce::StringRef item) override;
    void setPropertyItem (audioengine::SettingID, juce::StringRef item, const juce::var& value) override;
    void setXmlPropertyItem (audioengine::SettingID, juce::StringRef item, const juce::XmlElement&) override;

    /** The file shared by every live storage of this settings file. */
    juce::PropertiesFile& getPropertiesFile() override;

    /** The name of the inter-process lock of a settings file:
        "sorvel_settings_" and eight lower-case hex digits of the hash of the
        file's full path. */
    static juce::String getProcessLockName (const juce::File& settingsFile);

private:
    const bool writable;
    const juce::File settingsFolder;
    std::shared_ptr<juce::PropertiesFile> sharedFile;
    std::shared_ptr<juce::InterProcessLock> sharedLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelSharedPropertyStorage)
};

} // namespace sorvel
