#include "audio_engine/engine/PropertyStorage.h"

namespace audioengine
{

PropertyStorage::PropertyStorage (juce::String name) : applicationName (std::move (name)) {}

PropertyStorage::~PropertyStorage()
{
    if (ownPropertiesFile != nullptr)
        ownPropertiesFile->saveIfNeeded();
}

juce::File PropertyStorage::getAppPrefsFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile (getApplicationName());

    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

juce::File PropertyStorage::getAppCacheFolder()
{
    return getAppPrefsFolder();
}

void PropertyStorage::flushSettingsToDisk()
{
    getPropertiesFile().saveIfNeeded();
}

juce::PropertiesFile& PropertyStorage::getPropertiesFile()
{
    std::call_once (fileCreated, [this]
    {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = 2000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        ownPropertiesFile = std::make_unique<juce::PropertiesFile> (getAppPrefsFolder().getChildFile ("Settings.xml"),
                                                                   options);
    });

    return *ownPropertiesFile;
}

juce::String PropertyStorage::getItemKey (SettingID setting, juce::StringRef item)
{
    return setting.toString() + "_" + juce::String (item);
}

void PropertyStorage::removeProperty (SettingID setting)
{
    getPropertiesFile().removeValue (setting.toString());
}

void PropertyStorage::setProperty (SettingID setting, const juce::var& value)
{
    getPropertiesFile().setValue (setting.toString(), value);
}

void PropertyStorage::setXmlProperty (SettingID setting, const juce::XmlElement& xml)
{
    getPropertiesFile().setValue (setting.toString(), &xml);
}

void PropertyStorage::removePropertyItem (SettingID setting, juce::StringRef item)
{
    getPropertiesFile().removeValue (getItemKey (setting, item));
}

void PropertyStorage::setPropertyItem (SettingID setting, juce::StringRef item, const juce::var& value)
{
    getPropertiesFile().setValue (getItemKey (setting, item), value);
}

void PropertyStorage::setXmlPropertyItem (SettingID setting, juce::StringRef item, const juce::XmlElement& xml)
{
    getPropertiesFile().setValue (getItemKey (setting, item), &xml);
}

juce::var PropertyStorage::getProperty (SettingID setting, const juce::var& defaultValue)
{
    auto& file = getPropertiesFile();
    return file.containsKey (setting.toString()) ? juce::var (file.getValue (setting.toString())) : defaultValue;
}

std::unique_ptr<juce::XmlElement> PropertyStorage::getXmlProperty (SettingID setting)
{
    return getPropertiesFile().getXmlValue (setting.toString());
}

juce::var PropertyStorage::getPropertyItem (SettingID setting, juce::StringRef item, const juce::var& defaultValue)
{
    auto& file = getPropertiesFile();
    const auto key = getItemKey (setting, item);
    return file.containsKey (key) ? juce::var (file.getValue (key)) : defaultValue;
}

std::unique_ptr<juce::XmlElement> PropertyStorage::getXmlPropertyItem (SettingID setting, juce::StringRef item)
{
    return getPropertiesFile().getXmlValue (getItemKey (setting, item));
}

juce::String PropertyStorage::getApplicationName()    { return applicationName; }
juce::String PropertyStorage::getApplicationVersion() { return "1.0.0"; }
juce::String PropertyStorage::getUserName()           { return juce::SystemStats::getLogonName(); }

} // namespace audioengine
