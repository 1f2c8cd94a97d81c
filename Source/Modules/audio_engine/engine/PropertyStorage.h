#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <mutex>

namespace audioengine
{

/** A setting's key: its text is the setting's name. */
using SettingID = juce::Identifier;

/**
    Where the engine keeps settings. The base keeps them in its own
    "Settings.xml" under getAppPrefsFolder(), made the first time it is needed;
    applications override getPropertiesFile (and the folders) to share one
    file. Every read and write goes through getPropertiesFile().

    An item's key is the setting's name, "_" and the item.
*/
class PropertyStorage
{
public:
    explicit PropertyStorage (juce::String applicationName);
    virtual ~PropertyStorage();

    virtual juce::File getAppCacheFolder();
    virtual juce::File getAppPrefsFolder();
    virtual void flushSettingsToDisk();

    virtual void removeProperty (SettingID);
    virtual void setProperty (SettingID, const juce::var& value);
    virtual void setXmlProperty (SettingID, const juce::XmlElement&);
    virtual void removePropertyItem (SettingID, juce::StringRef item);
    virtual void setPropertyItem (SettingID, juce::StringRef item, const juce::var& value);
    virtual void setXmlPropertyItem (SettingID, juce::StringRef item, const juce::XmlElement&);
    virtual juce::PropertiesFile& getPropertiesFile();

    virtual juce::var getProperty (SettingID, const juce::var& defaultValue = {});
    virtual std::unique_ptr<juce::XmlElement> getXmlProperty (SettingID);
    virtual juce::var getPropertyItem (SettingID, juce::StringRef item, const juce::var& defaultValue = {});
    virtual std::unique_ptr<juce::XmlElement> getXmlPropertyItem (SettingID, juce::StringRef item);

    virtual juce::String getApplicationName();
    virtual juce::String getApplicationVersion();
    virtual juce::String getUserName();

protected:
    /** The key of an item of a setting. */
    static juce::String getItemKey (SettingID, juce::StringRef item);

private:
    const juce::String applicationName;
    std::once_flag fileCreated;
    std::unique_ptr<juce::PropertiesFile> ownPropertiesFile;

    JUCE_DECLARE_NON_COPYABLE (PropertyStorage)
};

} // namespace audioengine
