#pragma once

#include "AudioThreadDetection.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace sorvel
{

/**
    Lets real-time threads read an object that another thread may replace at
    any moment, without locks and without ever touching freed memory.

    A reader publishes the pointer it is about to use in one of 16 hazard
    slots (protect / release). A writer that replaces the object hands the old
    one over with retire; a scan deletes a retired object only when no hazard
    slot holds it. Deleter kind 0 uses the type's own deleter, kinds 1 to 3
    the callback of that number when one is set (else the type's deleter),
    kind 4 and above never deletes (the slot is freed all the same).

    Threads: protect and release on any thread, the audio thread included
    (never block, allocate or delete). retire on any thread; on a likely
    audio thread it only claims a slot. Scans (and so deletion) never run on
    a likely audio thread from retire, protect or the destructor. Without a
    message manager the first successful retire starts a reclaim thread that
    scans every 10 ms; with one, the owner's timer or message-thread work
    calls scanRetired.
*/
template <typename T>
// As aligned as its 128-byte retire slots (clang refuses a smaller class alignment).
class alignas (128) HazardPointerManager
{
public:
    static constexpr int numHazardSlots = 16;
    static constexpr int numRetireSlots = 128;
    static constexpr int maxProtectAttempts = 100;
    static constexpr int forceCleanupPasses = 640;

    enum SlotState : uint8_t { Free = 0, Filling = 1, Retired = 2, Reclaiming = 3 };

    /** A protected pointer and the hazard slot that holds it (-1: none). */
    struct ProtectedPointer
    {
        int slot = -1;
        T* pointer = nullptr;

        explicit operator bool() const noexcept { return pointer != nullptr; }
    };

    HazardPointerManager() = default;

    /** Stops the reclaim thread and, unless the destroying thread is a likely
        audio thread, scans once; objects still protected stay undeleted. */
    ~HazardPointerManager()
    {
        stopReclaimThread();

        if (! isLikelyAudioThread())
        {
            retirePending.store (true);
            scanRetired();
        }
    }

    /** Installs the deleter for kind 1, 2 or 3 (others are ignored). Not while scans run. */
    void setDeleter (int kind, std::function<void (T*)> deleter)
    {
        if (kind >= 1 && kind <= 3)
            deleters[(size_t) (kind - 1)] = std::move (deleter);
    }

    /** Drops the three deleter callbacks. */
    void clearDeleters()
    {
        for (auto& d : deleters)
            d = nullptr;
    }

    /** Publishes the current value of source in a hazard slot and returns it,
        or an empty result (counted in protectFailures) when source is null or
        no slot could be held within the attempt budget. Any thread. */
    ProtectedPointer protect (const std::atomic<T*>& source) noexcept
    {
        int budget = 2 * maxProtectAttempts;
        int failures = 0;
        auto* value = source.load (std::memory_order_acquire);

        while (value != nullptr && budget > 0)
        {
            int slot = tryTakeRotated (value);

            if (slot < 0)
            {
                ++failures;
                budget -= 2;

                if (failures > 10 && failures <= 50)
                {
                    slot = tryTakeRotated (value);
                    if (slot < 0)
                        slot = tryTakeInOrder (value);
                }
                else if (failures > 50 && ! isLikelyAudioThread())
                {
                    scanRetired();
                }

                if (slot < 0)
                    continue;
            }

            std::atomic_thread_fence (std::memory_order_seq_cst);
            auto* again = source.load (std::memory_order_seq_cst);

            if (again == value)
                return { slot, value };

            hazardSlots[(size_t) slot].store (nullptr, std::memory_order_release);
            budget -= 2;
            ++failures;
            value = again;
        }

        protectFailures.fetch_add (1, std::memory_order_relaxed);
        return {};
    }

    /** Frees the hazard slot of a protected pointer (slots 0..15 only). */
    void release (const ProtectedPointer& p) noexcept
    {
        if (p.slot >= 0 && p.slot < numHazardSlots)
            hazardSlots[(size_t) p.slot].store (nullptr, std::memory_order_release);
    }

    /** True when one of the hazard slots holds object. */
    bool isProtected (const T* object) const noexcept
    {
        if (object == nullptr)
            return false;

        for (auto& h : hazardSlots)
            if (h.load (std::memory_order_seq_cst) == object)
                return true;

        return false;
    }

    /** Hands object over for deletion once no reader holds it. False for null
        or when every retire slot is busy: the caller then keeps the object. */
    bool retire (T* object, uint8_t deleterKind)
    {
        if (object == nullptr)
            return false;

        auto& start = retireStartIndex();
        start = (start + 1) % numRetireSlots;

        for (int i = 0; i < numRetireSlots; ++i)
        {
            if (fillSlot ((start + i) % numRetireSlots, object, deleterKind))
            {
                retirePending.store (true);
                startReclaimThreadIfWanted();
                return true;
            }
        }

        if (! isLikelyAudioThread())
        {
            scanRetired();

            for (int i = 0; i < numRetireSlots; ++i)
            {
                if (fillSlot (i, object, deleterKind))
                {
                    retirePending.store (true);
                    return true;
                }
            }
        }

        overflowDetected.store (true);
        retirePending.store (true);
        return false;
    }

    /** Deletes every retired object that no hazard slot holds. Never on the audio thread. */
    void scanRetired()
    {
        for (auto& slot : retireSlots)
        {
            uint8_t expected = Retired;
            if (! slot.state.compare_exchange_strong (expected, Reclaiming))
                continue;

            auto* object = slot.object;

            if (object == nullptr)
            {
                slot.state.store (Free, std::memory_order_release);
                continue;
            }

            if (isProtected (object))
            {
                slot.state.store (Retired, std::memory_order_release);
                retirePending.store (true);
                continue;
            }

            const auto kind = slot.deleterKind;
            slot.object = nullptr;
            slot.deleterKind = 0;
            slot.state.store (Free, std::memory_order_release);
            destroy (object, kind);
        }
    }

    /** Stops the reclaim thread and scans until every retire slot is free,
        at most forceCleanupPasses passes; protected objects stay. */
    void forceCleanupAll()
    {
        stopReclaimThread();

        for (int pass = 0; pass < forceCleanupPasses; ++pass)
        {
            retirePending.store (false);
            scanRetired();

            if (countRetired() == 0)
                return;

            retirePending.store (true);
        }
    }

    /** Empties every retire slot without deleting or calling back (the
        generation manager's teardown: the lists own those objects). */
    void abandonAllRetired() noexcept
    {
        for (auto& slot : retireSlots)
        {
            uint8_t expected = Retired;
            if (slot.state.compare_exchange_strong (expected, Reclaiming))
            {
                slot.object = nullptr;
                slot.deleterKind = 0;
                slot.state.store (Free, std::memory_order_release);
            }
        }
    }

    /** Ends and joins the reclaim thread if there is one. Not from the reclaim thread. */
    void stopReclaimThread()
    {
        if (reclaimThread == nullptr)
            return;

        stopRequested.store (true);

        if (reclaimThread->joinable() && reclaimThread->get_id() != std::this_thread::get_id())
            reclaimThread->join();
        else if (reclaimThread->joinable())
            reclaimThread->detach();

        reclaimThread.reset();
    }

    /** Retire slots that hold an object (diagnostics and tests). */
    int countRetired() const noexcept
    {
        int n = 0;
        for (auto& slot : retireSlots)
            if (slot.state.load (std::memory_order_acquire) != Free)
                ++n;
        return n;
    }

    bool hasReclaimThread() const noexcept               { return reclaimThread != nullptr; }
    bool wasOverflowDetected() const noexcept            { return overflowDetected.load(); }
    uint64_t getProtectFailures() const noexcept         { return protectFailures.load(); }
    bool isRetirePending() const noexcept                { return retirePending.load(); }

private:
    struct alignas (128) RetireSlot
    {
        std::atomic<uint8_t> state { Free };
        T* object = nullptr;
        uint8_t deleterKind = 0;
    };

    static int& hazardStartIndex() noexcept  { thread_local int index = 0; return index; }
    static int& retireStartIndex() noexcept  { thread_local int index = 0; return index; }

    int tryTakeRotated (T* value) noexcept
    {
        auto& start = hazardStartIndex();
        start = (start + 1) % numHazardSlots;

        for (int i = 0; i < numHazardSlots; ++i)
        {
            const auto index = (start + i) % numHazardSlots;
            T* expected = nullptr;
            if (hazardSlots[(size_t) index].compare_exchange_strong (expected, value, std::memory_order_seq_cst))
                return index;
        }

        return -1;
    }

    int tryTakeInOrder (T* value) noexcept
    {
        for (int index = 0; index < numHazardSlots; ++index)
        {
            if (hazardSlots[(size_t) index].load (std::memory_order_relaxed) != nullptr)
                continue;

            T* expected = nullptr;
            if (hazardSlots[(size_t) index].compare_exchange_strong (expected, value, std::memory_order_seq_cst))
                return index;
        }

        return -1;
    }

    bool fillSlot (int index, T* object, uint8_t kind) noexcept
    {
        auto& slot = retireSlots[(size_t) index];
        uint8_t expected = Free;
        if (! slot.state.compare_exchange_strong (expected, Filling))
            return false;

        slot.object = object;
        slot.deleterKind = kind;
        slot.state.store (Retired, std::memory_order_release);
        return true;
    }

    void destroy (T* object, uint8_t kind)
    {
        if (kind >= 4)
            return;

        if (kind >= 1 && deleters[(size_t) (kind - 1)])
        {
            deleters[(size_t) (kind - 1)] (object);
            return;
        }

        delete object;
    }

    static std::atomic<bool>& startGuard() noexcept
    {
        static std::atomic<bool> guard { false };
        return guard;
    }

    void startReclaimThreadIfWanted()
    {
        if (isLikelyAudioThread() || reclaimThread != nullptr || juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            return;

        if (startGuard().exchange (true))
            return;

        if (reclaimThread == nullptr && juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        {
            stopRequested.store (false);

            try
            {
                reclaimThread = std::make_unique<std::thread> ([this] { reclaimLoop(); });
            }
            catch (...)
            {
                startGuard().store (false);
                throw;
            }
        }

        startGuard().store (false);
    }

    void reclaimLoop()
    {
        while (! stopRequested.load())
        {
            if (retirePending.exchange (false))
                scanRetired();

            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (10));
        }
    }

    std::array<std::atomic<T*>, numHazardSlots> hazardSlots {};
    std::array<RetireSlot, numRetireSlots> retireSlots {};
    std::array<std::function<void (T*)>, 3> deleters {};
    std::atomic<bool> retirePending { false };
    std::atomic<bool> overflowDetected { false };
    std::atomic<uint64_t> protectFailures { 0 };
    std::unique_ptr<std::thread> reclaimThread;
    std::atomic<bool> stopRequested { false };

    JUCE_DECLARE_NON_COPYABLE (HazardPointerManager)
};

} // namespace sorvel
