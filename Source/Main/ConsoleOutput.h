#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::app
{

/** Writes text and a line end to standard output, flushed at once. Lines
    from different threads (suite workers, the message thread) never mix. */
void printLine (const juce::String& text);

/** The same for standard error. */
void printErrorLine (const juce::String& text);

/** Flushes both streams (before the process ends at once). */
void flushConsole();

} // namespace sorvel::app
