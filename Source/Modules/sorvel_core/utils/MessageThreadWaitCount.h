#pragma once

#include <atomic>
#include <cstdint>

namespace sorvel
{

/** Operations in progress that may keep the message thread, or threads that
    wait for it, busy for a long time (render-clone building, render-context
    set-up, preset loading). While it is above zero a message-thread hang
    report must stay quiet. Any thread. */
std::atomic<int32_t>& messageThreadWaitCount() noexcept;

/** Raises messageThreadWaitCount for its lifetime. */
class ScopedMessageThreadWait
{
public:
    ScopedMessageThreadWait() noexcept   { messageThreadWaitCount().fetch_add (1); }
    ~ScopedMessageThreadWait()           { messageThreadWaitCount().fetch_sub (1); }

    ScopedMessageThreadWait (const ScopedMessageThreadWait&) = delete;
    ScopedMessageThreadWait& operator= (const ScopedMessageThreadWait&) = delete;
};

} // namespace sorvel
