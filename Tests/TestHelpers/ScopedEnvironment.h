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

} // namespace sorvel::tests
