#pragma once

#include <juce_core/juce_core.h>

namespace sorvel::app
{

/** A --batch-process run without any window: parses and checks the whole
    command line, opens the batch log, starts the headless engine, renders
    the inputs through the batch processor, prints the summary, writes the
    render report when asked and ends the process with the batch exit code
    (0, 1, 2 or 130). Returns 2 for every refusal and for a fatal exception
    (nothing is rendered after a refusal); the normal road does not return.
    Main thread only, once per process; the dispatcher has installed the
    crash handler and the interrupt signals before. */
int runStandaloneBatchProcess (const juce::StringArray& tokens);

/** Writes one batch error to the current logger in one form: trimmed,
    "ERROR: <empty error message>" for an empty text, unchanged when it
    already begins (any case) with ERROR, WARNING, WARN, CRITICAL, FATAL,
    FAILED or FAILURE, else with "ERROR: " in front. */
void logBatchError (const juce::String& error);

/** The line logBatchError writes for error. */
juce::String formatBatchErrorLine (const juce::String& error);

} // namespace sorvel::app
