#pragma once

#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/utils/DefaultSettingsStore.h>

namespace sorvel::tests
{

/** Fixed defaults with a real user-settings file in a test folder, so the
    path and user token stores can be written and read back. */
struct NamingTestSettings : public DefaultSettingsStore
{
    explicit NamingTestSettings (const juce::File& folder)
        : properties (folder.getChildFile ("naming.settings"), juce::PropertiesFile::Options()) {}

    juce::PropertiesFile* getUserSettings() override { return &properties; }

    juce::PropertiesFile properties;
};

} // namespace sorvel::tests
