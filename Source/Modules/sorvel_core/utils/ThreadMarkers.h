#pragma once

namespace sorvel
{

/** The calling thread's inline-dispatch marker (false by default). While it
    is set, code that would hand work to the message thread (asynchronous
    updates, graph rebuild requests, graph edits) runs that work directly on
    this thread instead: the thread acts as its own message thread. */
bool& inlineDispatchMarker() noexcept;

/** The calling thread's no-UI-work marker (false by default). While it is
    set, checks for work that needs the real user-interface thread answer no
    on this thread. */
bool& noUiWorkMarker() noexcept;

/** Sets both markers of the calling thread for its lifetime and puts the
    previous values back when it ends, also when an exception unwinds it.
    Used where work meant for the message thread runs on the calling thread
    because no message loop serves it. */
class DirectInvokeScope
{
public:
    DirectInvokeScope() noexcept;
    ~DirectInvokeScope();

    DirectInvokeScope (const DirectInvokeScope&) = delete;
    DirectInvokeScope& operator= (const DirectInvokeScope&) = delete;

private:
    const bool previousInlineDispatch, previousNoUiWork;
};

} // namespace sorvel
