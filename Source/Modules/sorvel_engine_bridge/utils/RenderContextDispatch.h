#pragma once

#include "RenderContext.h"

#include <functional>

namespace sorvel
{

/** How long the render contexts' hand-overs wait for the message thread. The
    defaults are the run's; suites that need a hand-over to give up at once
    set them for one case. */
struct RenderContextWaits
{
    int messageThreadMs = 5000;    ///< Edit creation and the pool's other message-thread steps
    int callAsyncMs = 10000;       ///< an Edit made through a posted message

    static RenderContextWaits& get();
};

/**
    The render contexts' bridge to the message thread. Contexts are filled
    from worker threads, but their Edits are made on the message thread, or
    directly where no message loop serves the process (command line, headless
    test runs); each call decides which, from the run mode of the moment.
*/
struct RenderContextDispatch
{
    /** Runs fn on the message thread and returns its result; runs it directly
        (inside a DirectInvokeScope) in a headless run, with a headless
        message thread and no GUI request, or with no message manager; at
        once on the message thread itself. False with error set to "Timed out
        waiting for message thread" when the message thread did not run it in
        time. An exception of a direct run propagates. */
    static bool callOnMessageThreadBlocking (const std::function<bool()>& fn, int timeoutMs, juce::String& error);

    /** Makes sure the context has its Edit: directly in headless runs, else
        on the message thread, falling back to this thread when the message
        thread does not answer in time. A message-thread attempt that is
        abandoned creates nothing, and one still running is waited for, so a
        context never gets a second Edit. Clears error on success. */
    static bool ensureEditOnMessageThread (const std::shared_ptr<RenderContext>&, audioengine::Engine&,
                                           juce::String& error, bool cacheOwnedByParent);

    /** Creates the context's Edit (an empty one with one audio track and no
        undo history) on the calling thread; true at once when it has one. */
    static bool constructEditForContext (RenderContext&, audioengine::Engine&, juce::String& error, bool cacheOwnedByParent);

    /** An Edit made from the options on the message thread; none (error set)
        when it did not arrive in time, in which case a late attempt makes
        nothing. */
    static std::unique_ptr<audioengine::Edit> createEditViaCallAsync (const audioengine::Edit::Options&, juce::String& error);

    /** Appends one line to the render trace file (only in verbose runs, or for critical lines). */
    static void appendRenderTrace (const juce::String& line);

    // The pool's two trace switches are isDtorTraceEnabled and
    // isGraphTraceEnabled of sorvel_core/utils/TraceSwitches.h.
};

} // namespace sorvel
