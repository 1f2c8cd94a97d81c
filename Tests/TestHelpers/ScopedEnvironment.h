#pragma once

#include <sorvel_core/utils/ProcessEnvironment.h>
#include <vector>

namespace sorvel::tests
{

/** Sets (or, with a null value, removes) environment variables for one scope
    and puts back what was there before. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (auto& [name, value] : values)
        {
            saved.push_back ({ name, juce::SystemStats::getEnvironmentVariable (name, {}),
                               hasProcessEnvironmentVariable (name) });
            if (value == nullptr)
                removeProcessEnvironmentVariable (name);
            else
                setProcessEnvironmentVariable (name, value);
        }
    }

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->existed)
                setProcessEnvironmentVariable (it->name, it->value);
            else
                removeProcessEnvironmentVariable (it->name);
        }
    }

private:
    struct Saved { juce::String name, value; bool existed; };
    std::vector<Saved> saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

/** A normal, unsandboxed run for one scope: every sandbox and run-mode
    switch removed, and the per-user config folder moved to the given one so
    nothing reaches the real home folder. */
struct ScopedUnsandboxedEnvironment
{
    explicit ScopedUnsandboxedEnvironment (const juce::File& configHome)
        : configPath (configHome.getFullPathName()),
          environment { { "XDG_CONFIG_HOME", configPath.toRawUTF8() },
                        { "SORVEL_FORCE_WORKSPACE_SANDBOX", nullptr }, { "SORVEL_RUN_UNITTESTS", nullptr },
                        { "SORVEL_USE_WORKSPACE_SANDBOX", nullptr }, { "SORVEL_TEST_TMPDIR", nullptr },
                        { "SORVEL_ENABLE_UI_TESTS", nullptr }, { "SORVEL_GUI_ONLY", nullptr },
                        { "SORVEL_FORCE_HEADLESS_TESTS", nullptr }, { "SORVEL_HEADLESS", nullptr },
                        { "SORVEL_HEADLESS_REQUESTED", nullptr } }
    {
    }

    const juce::String configPath;
    ScopedEnvironment environment;

    JUCE_DECLARE_NON_COPYABLE (ScopedUnsandboxedEnvironment)
};

} // namespace sorvel::tests
