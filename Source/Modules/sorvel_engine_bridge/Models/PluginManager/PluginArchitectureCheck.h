#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Tells a plug-in library built for another processor from a file that is
    simply not a plug-in, before a format scanner loads it. Empty when the
    file is for this machine (x86-64) or cannot be judged; otherwise
    "Architecture mismatch: plugin is <machine> but Sorvel is x64".

    Judged: regular files ending in ".dll", ".vst3" (Windows PE header) or
    ".so" (ELF header), and VST3 bundle folders whose "Contents" holds no
    "x86_64-linux" library but one for another machine. Every read problem
    gives an empty answer: the format scanner then decides. No state; any
    thread. */
juce::String checkPluginArchitecture (const juce::File& file);

/** The machine name of a PE machine type (0x8664, 0x014C, 0xAA64, other). */
juce::String describePeMachine (juce::uint16 machine);

} // namespace sorvel
