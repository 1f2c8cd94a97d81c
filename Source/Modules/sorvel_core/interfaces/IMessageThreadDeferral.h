#pragma once

#include <functional>

namespace sorvel
{

/** Hands work to the message thread, seen from code that must not depend
    on which message thread exists. */
class IMessageThreadDeferral
{
public:
    virtual ~IMessageThreadDeferral() = default;

    virtual void deferToMessageThread (std::function<void()> work) = 0;
    virtual bool isOnMessageThread() = 0;
};

/** Runs the work at once on the calling thread (single-threaded tools and
    tests); an empty work item is ignored. */
class InlineMessageThreadDeferral final : public IMessageThreadDeferral
{
public:
    static InlineMessageThreadDeferral& shared()
    {
        static InlineMessageThreadDeferral instance;
        return instance;
    }

    void deferToMessageThread (std::function<void()> work) override
    {
        if (work)
            work();
    }

    bool isOnMessageThread() override { return true; }
};

} // namespace sorvel
