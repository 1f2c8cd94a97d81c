#pragma once

#include <juce_core/juce_core.h>

/** Small operations the process entry, the crash handler and the hang
    watchdog share. */
namespace sorvel
{

/** The variable's value with surrounding white space removed; empty when it
    is not set (or holds only blanks). */
juce::String getTrimmedEnvironmentVariable (const char* name);

/** Remembers the calling thread (the message thread) as the one whose stack
    captureMainThreadStack samples. The watchdog calls it once, on that
    thread. */
void stashMainThreadForStackCapture();

/** Logs the stashed thread's current call stack as one message: the line
    "[MT STACK] <label> hang=<ms>ms", then "[MT STACK] #<i, two wide> 0x<pc>"
    per frame (at most 64). Without a stashed thread it logs only
    "[MT STACK] capture skipped: MT thread handle not yet stashed"; when the
    thread does not answer, "[MT STACK] signal delivery failed". */
void captureMainThreadStack (const char* label, juce::int64 hangMs);

/** The lines captureMainThreadStack logs for these frames (the formatter,
    testable without a stuck thread). */
juce::String formatMainThreadStack (const char* label, juce::int64 hangMs, const juce::Array<juce::uint64>& frames);

} // namespace sorvel
