#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace SorvelNodes
{

/**
    A small record published by writers on any thread to one reader that
    must never wait (the audio thread), guarded by a sequence counter: odd
    while a write is in progress, raised by 2 per write.

    Writers are serialised by a mutex, so two writers can never interleave
    and leave a torn record under an even counter. update() holds that mutex
    across a read-modify-write. The record is kept as words of relaxed atomics,
    so a reader racing a writer reads stale words, never undefined ones.
*/
template <typename Record>
class SnapshotSeqLock
{
    static_assert (std::is_trivially_copyable_v<Record>);
    static constexpr size_t numWords = (sizeof (Record) + sizeof (uint32_t) - 1) / sizeof (uint32_t);

public:
    explicit SnapshotSeqLock (const Record& initial = {}) { writeWords (initial); }

    /** Replaces the record. Any thread but the reader's; may wait for another writer. */
    void store (const Record& record)
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        writeLocked (record);
    }

    /** Changes the record with fn (a callable taking Record&) under the writer
        lock; fn returns false to leave it unchanged. */
    template <typename Fn>
    void update (Fn&& fn)
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        auto record = readWords();

        if (fn (record))
            writeLocked (record);
    }

    /** One attempt: false when a write is in progress or happened during the
        copy. Never waits; for the audio thread. */
    bool tryLoad (Record& out) const noexcept
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
            return false;

        auto copy = readWords();
        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) != before)
            return false;

        out = copy;
        return true;
    }

    /** The record, read under the writer lock. Not for the audio thread. */
    Record load() const
    {
        const std::lock_guard<std::mutex> lock (writerMutex);
        return readWords();
    }

    uint64_t getSequence() const noexcept { return sequence.load(); }

private:
    void writeLocked (const Record& record)
    {
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        writeWords (record);
        sequence.store (s + 2, std::memory_order_release);
    }

    void writeWords (const Record& record) noexcept
    {
        uint32_t buffer[numWords] = {};
        std::memcpy (buffer, &record, sizeof (Record));

        for (size_t i = 0; i < numWords; ++i)
            words[i].store (buffer[i], std::memory_order_relaxed);
    }

    Record readWords() const noexcept
    {
        uint32_t buffer[numWords];

        for (size_t i = 0; i < numWords; ++i)
            buffer[i] = words[i].load (std::memory_order_relaxed);

        Record record;
        std::memcpy (&record, buffer, sizeof (Record));
        return record;
    }

    std::atomic<uint64_t> sequence { 0 };
    std::atomic<uint32_t> words[numWords];
    mutable std::mutex writerMutex;
};

} // namespace SorvelNodes
