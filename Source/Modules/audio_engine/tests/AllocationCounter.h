#pragma once

#include <cstdint>

namespace audioengine::tests
{

/**
    Counts heap allocations made by the current thread while it lives. The
    test executable replaces the global operator new to feed it.
*/
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    int64_t getCount() const;

private:
    bool wasCounting;
    int64_t startCount;
};

} // namespace audioengine::tests
