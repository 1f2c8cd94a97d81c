#pragma once

#include <atomic>

namespace SorvelNodes
{

/**
    A scoped reader hold on a graph generation's reader counter.

    A node wired to a generation creates one at the entry of every audio-thread
    call. The guard is valid when it holds the counter; it is invalid (and
    touches nothing) when no counter is wired or the generation is being
    retired. Callers with a wired counter skip their work when the guard is
    invalid. The increment, full fence and second read of the destroying flag
    pair with the generation manager's store of that flag followed by its wait
    for the counter to drain. Lock-free; never allocates.
*/
class GenerationGuard
{
public:
    GenerationGuard() noexcept = default;

    GenerationGuard (std::atomic<int>* readers, const std::atomic<bool>& destroying) noexcept
    {
        if (readers == nullptr || destroying.load (std::memory_order_seq_cst))
            return;

        readers->fetch_add (1, std::memory_order_seq_cst);
        std::atomic_thread_fence (std::memory_order_seq_cst);

        if (destroying.load (std::memory_order_seq_cst))
        {
            readers->fetch_sub (1, std::memory_order_seq_cst);
            return;
        }

        counter = readers;
    }

    GenerationGuard (GenerationGuard&& other) noexcept : counter (other.counter) { other.counter = nullptr; }

    GenerationGuard& operator= (GenerationGuard&& other) noexcept
    {
        if (this != &other)
        {
            release();
            counter = other.counter;
            other.counter = nullptr;
        }

        return *this;
    }

    ~GenerationGuard() { release(); }

    bool isValid() const noexcept { return counter != nullptr; }
    explicit operator bool() const noexcept { return isValid(); }

private:
    void release() noexcept
    {
        if (counter != nullptr)
            counter->fetch_sub (1, std::memory_order_seq_cst);

        counter = nullptr;
    }

    std::atomic<int>* counter = nullptr;

    GenerationGuard (const GenerationGuard&) = delete;
    GenerationGuard& operator= (const GenerationGuard&) = delete;
};

} // namespace SorvelNodes
