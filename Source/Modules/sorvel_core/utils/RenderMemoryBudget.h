#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <optional>

namespace sorvel
{

/** One render's share of the process-wide memory budget for in-memory
    renders. Move-only; destroying it (or assigning another over it) gives
    its bytes back, so a render that ends by any path releases its share. */
class AggregateMemoryReservation
{
public:
    AggregateMemoryReservation() = default;
    AggregateMemoryReservation (std::atomic<juce::int64>* counter, juce::int64 bytes) noexcept;
    AggregateMemoryReservation (AggregateMemoryReservation&& other) noexcept;
    AggregateMemoryReservation& operator= (AggregateMemoryReservation&& other) noexcept;
    ~AggregateMemoryReservation();

    juce::int64 getBytes() const noexcept { return bytes; }

private:
    void release() noexcept;

    std::atomic<juce::int64>* counter = nullptr;
    juce::int64 bytes = 0;

    JUCE_DECLARE_NON_COPYABLE (AggregateMemoryReservation)
};

/** The per-render limit for an installed memory of installedMb megabytes:
    256 MiB below 1 GB, a quarter of the memory up to 16 GB, 4 GiB above. */
juce::int64 computePerRenderMemoryLimit (int installedMb);

/** The budget all concurrent renders share: 512 MiB below 1 GB, half the
    memory up to 16 GB, 8 GiB above; never below the per-render limit. */
juce::int64 computeAggregateMemoryBudget (int installedMb);

/** This machine's installed memory in megabytes, as the budgets read it. */
int getInstalledMemoryMb();

/** A share of the budget of this machine, or nothing when it would be exceeded. */
std::optional<AggregateMemoryReservation> reserveAggregateMemory (juce::int64 bytes);

/** As above against an explicit budget (tests and callers with their own figure). */
std::optional<AggregateMemoryReservation> reserveAggregateMemory (juce::int64 bytes, juce::int64 budget);

/** Bytes currently reserved across the process. */
juce::int64 getGlobalReservedBytes() noexcept;

} // namespace sorvel
