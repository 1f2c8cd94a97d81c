#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>

/** The one entry point of every fuzz target: libFuzzer calls it for each
    input it makes, the replay program (FuzzReplayMain.cpp) once per corpus
    file. It must return normally for every input: a crash, a hang or runaway
    memory is a fault in the code under test. */
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace sorvel::fuzz
{

/** A folder of this process's own for the files a target writes, below
    $TMPDIR (or /tmp), removed when the process ends. The first call also points
    XDG_CONFIG_HOME into it, so no target ever reads or writes the user's real
    settings. */
const juce::File& scratchFolder();

/** Replaces the file name in the scratch folder with the input's bytes. */
juce::File writeInputFile (const juce::String& name, const uint8_t* data, size_t size);

/** The input as text, decoded as a file's text is (a UTF-16 byte-order mark
    is honoured, anything else is read as UTF-8, invalid bytes included). */
juce::String inputText (const uint8_t* data, size_t size);

/** The input's text split at each line feed, into at most maxParts parts (the
    last keeps the rest, line feeds included). */
juce::StringArray inputParts (const uint8_t* data, size_t size, int maxParts);

} // namespace sorvel::fuzz
