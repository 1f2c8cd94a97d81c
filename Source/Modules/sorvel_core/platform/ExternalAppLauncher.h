#pragma once

#include <juce_core/juce_core.h>
#include <functional>

namespace sorvel::platform
{

/** Opens a document in another program (a REAPER project in REAPER) without
    blocking the caller. The launching itself is a replaceable backend so that
    tests capture launches instead of starting programs. */
class ExternalAppLauncher
{
public:
    /** Called on the message thread with the error text, empty on success. */
    using Completion = std::function<void (const juce::String& error)>;
    using Backend = std::function<void (const juce::File& application, const juce::File& document, Completion onComplete)>;

    /** Hands the launch to the backend and returns at once. With no backend
        installed the callback gets "ExternalAppLauncher: no backend installed",
        posted to the message thread, so it runs after this call returned. */
    static void launchWithDocument (const juce::File& application, const juce::File& document, Completion onComplete);

    /** Installs a backend and returns the one it replaces (so a test can put it back). */
    static Backend setBackend (Backend backend);

    /** The process-wide slot, first holding the default backend. Replaced only
        while no launch is in flight. */
    static Backend& currentBackend();

    /** Starts the application with the document's full path as its one
        argument (posix_spawn with an argument vector, never a shell) on a
        background thread; the outcome, including a failed exec, reaches the
        callback on the message thread. */
    static Backend makeDefaultBackend();
};

} // namespace sorvel::platform
