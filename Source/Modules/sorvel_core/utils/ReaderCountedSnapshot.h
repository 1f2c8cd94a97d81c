#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvel
{

/**
    An immutable value published to real-time readers without locks, with
    reclamation that never frees a value a reader may still hold.

    Readers (any number of threads, the audio thread included) open a
    ReadScope, which costs a few atomic operations and never blocks or
    allocates; the pointer it yields stays valid until the scope
    closes. Writers (never the audio thread) publish a new value: the previous
    one is freed once every reader that could have loaded it has left its
    scope. Readers are counted in two counters chosen by a publication epoch,
    so readers that arrive after a publication never delay the freeing of the
    value it replaced; the writer waits only for scopes that were already open,
    which are short by construction (no reader waits inside a scope).

    Only the current value is kept alive.
*/
template <typename ValueType>
class ReaderCountedSnapshot
{
public:
    ReaderCountedSnapshot() = default;

    ~ReaderCountedSnapshot()
    {
        delete current.exchange (nullptr);
    }

    /** A reader's hold on the current value (null before the first publication). */
    class ReadScope
    {
    public:
        explicit ReadScope (const ReaderCountedSnapshot& s) noexcept
            : owner (s)
        {
            // Count ourselves in the slot of the epoch that is still current
            // after the count was raised: a writer that closes this epoch
            // later is then bound to wait for us.
            for (;;)
            {
                const auto e = owner.epoch.load (std::memory_order_seq_cst);
                slot = e & 1u;
                owner.readers[slot].fetch_add (1, std::memory_order_seq_cst);

                if (owner.epoch.load (std::memory_order_seq_cst) == e)
                    break;

                owner.readers[slot].fetch_sub (1, std::memory_order_seq_cst);
            }

            value = owner.current.load (std::memory_order_seq_cst);
        }

        ~ReadScope()
        {
            owner.readers[slot].fetch_sub (1, std::memory_order_seq_cst);
        }

        const ValueType* get() const noexcept        { return value; }
        const ValueType* operator->() const noexcept { return value; }

    private:
        const ReaderCountedSnapshot& owner;
        unsigned slot = 0;
        const ValueType* value = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ReadScope)
    };

    /** Publishes next (may be null) and frees the value it replaces once no
        reader holds it. Serialised against other writers; never call it from
        inside a ReadScope of the same object. */
    void publish (std::unique_ptr<ValueType> next)
    {
        const std::lock_guard<std::mutex> lock (writerMutex);

        std::unique_ptr<ValueType> previous (current.exchange (next.release(), std::memory_order_seq_cst));
        const auto closedSlot = epoch.fetch_add (1, std::memory_order_seq_cst) & 1u;

        // Scopes that chose the closed slot may still hold the previous value;
        // scopes opened from here on load the new one.
        for (int spins = 0; readers[closedSlot].load (std::memory_order_seq_cst) != 0; ++spins)
        {
            if (spins < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for (std::chrono::microseconds (50));
        }

        previous.reset();
        ++publications;
    }

    /** Number of publications so far (writer side, informational). */
    uint64_t getNumPublications() const
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        return publications;
    }

private:
    std::atomic<ValueType*> current { nullptr };
    std::atomic<unsigned> epoch { 0 };
    mutable std::array<std::atomic<int>, 2> readers {};
    mutable std::mutex writerMutex;
    uint64_t publications = 0;

    JUCE_DECLARE_NON_COPYABLE (ReaderCountedSnapshot)
};

} // namespace sorvel
