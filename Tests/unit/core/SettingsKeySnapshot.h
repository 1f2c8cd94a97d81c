#pragma once

#include <sorvel_core/utils/Settings.h>
#include <vector>

namespace sorvel::tests
{

/** Removes the given keys from the process-wide settings file for one scope
    and puts back what was there (text or absence), then saves. */
class SettingsKeySnapshot
{
public:
    explicit SettingsKeySnapshot (juce::StringArray keysToTrack)
    {
        auto& settings = Settings::getInstance();
        settings.ensureInitialised();
        file = settings.getUserSettings();

        if (file == nullptr)
            return;

        for (auto& key : keysToTrack)
        {
            saved.push_back ({ key, file->containsKey (key), file->getValue (key) });
            file->removeValue (key);
        }
    }

    ~SettingsKeySnapshot()
    {
        if (file == nullptr)
            return;

        for (auto& entry : saved)
        {
            if (entry.present)
                file->setValue (entry.key, entry.text);
            else
                file->removeValue (entry.key);
        }

        file->saveIfNeeded();
    }

    juce::PropertiesFile* file = nullptr;

private:
    struct Saved { juce::String key; bool present; juce::String text; };
    std::vector<Saved> saved;

    JUCE_DECLARE_NON_COPYABLE (SettingsKeySnapshot)
};

} // namespace sorvel::tests
