#pragma once

namespace sorvel
{

/** What one pumping attempt did. */
enum class FrameworkPumpResult
{
    pumped,   ///< this thread ran the framework's loop for the time asked
    busy,     ///< another thread is running it right now: try again later
    notOwner  ///< no framework message manager, or this is not its message thread
};

/**
    Runs the framework's message loop for up to `milliseconds` when this
    thread is its message thread and no other thread is running the loop.

    In a test run the harness's main loop and a headless message thread can
    both hold the message-thread role in turn; checked and pumped separately,
    both could dispatch at once, and the framework's run loop is not made for
    two dispatchers. Every such pumping goes through here, which lets one
    thread at a time in (a thread already inside may enter again).
*/
FrameworkPumpResult pumpFrameworkMessagesIfOwner (int milliseconds);

} // namespace sorvel
