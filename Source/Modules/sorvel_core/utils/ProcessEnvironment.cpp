#include "ProcessEnvironment.h"
#include <cstdlib>

namespace sorvel
{

bool setProcessEnvironmentVariable (const juce::String& name, const juce::String& value)
{
    if (name.isEmpty() || name.containsChar ('='))
        return false;

    return ::setenv (name.toRawUTF8(), value.toRawUTF8(), 1) == 0;
}

bool removeProcessEnvironmentVariable (const juce::String& name)
{
    if (name.isEmpty() || name.containsChar ('='))
        return false;

    return ::unsetenv (name.toRawUTF8()) == 0;
}

bool hasProcessEnvironmentVariable (const juce::String& name)
{
    return name.isNotEmpty() && std::getenv (name.toRawUTF8()) != nullptr;
}

} // namespace sorvel
