#pragma once

namespace sorvel
{

/** True when the calling thread is one on which work queued to the message
    thread runs (so a destructor there must not wait for such work): the
    headless message thread; the framework's message thread; or a thread
    that holds the message-manager lock while the framework (not a headless
    message thread, unless UI-test mode is on) serves the queue. False
    without a framework message manager on any other thread. */
bool isGuiMessageLoopAvailable();

} // namespace sorvel
