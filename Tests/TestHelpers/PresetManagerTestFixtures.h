#pragma once

#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/Models/Presets/PresetManager.h>
#include <sorvel_core/utils/ISorvelAppServices.h>

/** Preset folders, services, preset files and log capture the preset manager suites share. */
namespace sorvel::tests::presetmanagerfixtures
{

/** Application services answering with a user folder, optional extra folders and an optional factory folder. */
struct TestPresetServices final : public ISorvelAppServices
{
    juce::File user;
    juce::File factory;
    juce::Array<juce::File> extra;

    juce::File getPresetDirectory() override { return user; }
    juce::Array<juce::File> getPresetDirectories() override
    {
        juce::Array<juce::File> all { user };
        all.addArray (extra);
        return all;
    }
    juce::File getFactoryPresetDirectory() override { return factory; }
};

/** A sandbox with "User" and "Factory" folders and services over them;
    the catalog file is removed when the scope starts and ends so that suites
    never see each other's catalog. */
struct ScopedTestPresetDirectory
{
    explicit ScopedTestPresetDirectory (const juce::String& prefix)
        : root (TestPaths::createUniqueSandboxDirectory (prefix))
    {
        services.user = root.getChildFile ("User");
        services.factory = root.getChildFile ("Factory");
        services.user.createDirectory();
        services.factory.createDirectory();
        clearPresetCatalogIndex();
    }

    ~ScopedTestPresetDirectory()
    {
        clearPresetCatalogIndex();
        root.deleteRecursively();
    }

    static void clearPresetCatalogIndex() { PresetCatalogStore::getCatalogFile().deleteFile(); }

    juce::File root;
    TestPresetServices services;
};

/** Writes a valid preset document named name to file; extra metadata members are set on top. */
inline void writeTestPresetJson (const juce::File& file, const juce::String& name, const juce::NamedValueSet& extraMetadata = {})
{
    auto json = valueTreeToJsonVar (presetfixtures::makeMinimalPresetTree (name));
    if (auto* metadata = json.getProperty ("metadata", {}).getDynamicObject())
        for (const auto& member : extraMetadata)
            metadata->setProperty (member.name, member.value);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (json::toString (json), false, false, "\n");
}

/** Keeps every log line while it is the current logger. */
struct PresetLogCapture final : public juce::Logger
{
    PresetLogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~PresetLogCapture() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& m) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (m);
    }

    int countContaining (const juce::String& text)
    {
        const juce::ScopedLock sl (lock);
        int n = 0;
        for (const auto& l : lines)
            n += l.contains (text) ? 1 : 0;
        return n;
    }

    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray lines;
};

/** Catalog saves happen only with the test-run switch cleared. */
inline ScopedEnvironment catalogWritesOn()
{
    return ScopedEnvironment { { "SORVEL_RUN_UNITTESTS", nullptr }, { "SORVEL_DISABLE_PRESET_CATALOG", nullptr } };
}

} // namespace sorvel::tests::presetmanagerfixtures
