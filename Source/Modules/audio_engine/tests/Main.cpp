#include "AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <new>

//==============================================================================
// A counting allocator: every allocation of a thread that asked for counting
// raises that thread's counter.
namespace
{
    thread_local bool countingAllocations = false;
    thread_local int64_t allocationCount = 0;

    void* allocate (std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (countingAllocations)
            ++allocationCount;

        const auto align = (std::size_t) alignment;
        const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

        if (auto* p = std::aligned_alloc (align, rounded))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size)                                        { return allocate (size); }
void* operator new[] (std::size_t size)                                      { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept        { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept      { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a)                    { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)                  { return allocateAligned (size, a); }
void operator delete (void* p) noexcept                                      { std::free (p); }
void operator delete[] (void* p) noexcept                                    { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                         { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                       { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                    { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                  { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept       { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept     { std::free (p); }

namespace audioengine::tests
{
    ScopedAllocationCount::ScopedAllocationCount()
        : wasCounting (countingAllocations), startCount (allocationCount)
    {
        countingAllocations = true;
    }

    ScopedAllocationCount::~ScopedAllocationCount() { countingAllocations = wasCounting; }

    int64_t ScopedAllocationCount::getCount() const { return allocationCount - startCount; }
}

//==============================================================================
int main (int argc, char* argv[])
{
    juce::UnitTestRunner runner;
    runner.setAssertOnFailure (false);

    const juce::String filter = argc > 1 ? juce::String (argv[1]) : juce::String();

    if (filter.isEmpty())
    {
        runner.runAllTests();
    }
    else
    {
        juce::Array<juce::UnitTest*> selected;

        for (auto* test : juce::UnitTest::getAllTests())
            if (test->getName().containsIgnoreCase (filter) || test->getCategory().containsIgnoreCase (filter))
                selected.add (test);

        runner.runTests (selected);
    }

    int numFailed = 0;
    const int numRun = runner.getNumResults();

    for (int i = 0; i < numRun; ++i)
        if (auto* result = runner.getResult (i); result != nullptr && result->failures > 0)
            ++numFailed;

    if (numFailed == 0)
        std::printf ("*** All %d test(s) passed ***\n", numRun);
    else
        std::printf ("*** %d test(s) failed out of %d test(s) run ***\n", numFailed, numRun);

    std::fflush (stdout);
    return numFailed == 0 && numRun > 0 ? 0 : 1;
}
