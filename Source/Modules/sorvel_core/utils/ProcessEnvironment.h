#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Sets a variable in this process's environment (inherited by child
    processes started afterwards). Returns false when the name is empty or the
    system refuses it. Not for concurrent use with other environment writers. */
bool setProcessEnvironmentVariable (const juce::String& name, const juce::String& value);

/** Removes a variable from this process's environment. */
bool removeProcessEnvironmentVariable (const juce::String& name);

/** True when the variable exists in the environment (even with an empty value). */
bool hasProcessEnvironmentVariable (const juce::String& name);

} // namespace sorvel
