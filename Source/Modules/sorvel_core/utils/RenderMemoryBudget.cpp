#include "RenderMemoryBudget.h"

namespace sorvel
{

namespace
{
    std::atomic<juce::int64> renderMemoryReservedBytes { 0 };
    constexpr juce::int64 renderMemoryMiB = 1024 * 1024;
} // namespace

AggregateMemoryReservation::AggregateMemoryReservation (std::atomic<juce::int64>* c, juce::int64 b) noexcept
    : counter (c), bytes (b) {}

AggregateMemoryReservation::AggregateMemoryReservation (AggregateMemoryReservation&& other) noexcept
    : counter (std::exchange (other.counter, nullptr)), bytes (std::exchange (other.bytes, 0)) {}

AggregateMemoryReservation& AggregateMemoryReservation::operator= (AggregateMemoryReservation&& other) noexcept
{
    if (this != &other)
    {
        release();
        counter = std::exchange (other.counter, nullptr);
        bytes = std::exchange (other.bytes, 0);
    }
    return *this;
}

AggregateMemoryReservation::~AggregateMemoryReservation() { release(); }

void AggregateMemoryReservation::release() noexcept
{
    if (counter != nullptr && bytes > 0)
        counter->fetch_sub (bytes);
    counter = nullptr;
    bytes = 0;
}

juce::int64 computePerRenderMemoryLimit (int installedMb)
{
    if (installedMb < 1024) return 256 * renderMemoryMiB;
    if (installedMb <= 16384) return (juce::int64) installedMb * 262144;
    return 4096 * renderMemoryMiB;
}

juce::int64 computeAggregateMemoryBudget (int installedMb)
{
    juce::int64 budget = 0;
    if (installedMb < 1024) budget = 512 * renderMemoryMiB;
    else if (installedMb <= 16384) budget = (juce::int64) installedMb * 524288;
    else budget = 8192 * renderMemoryMiB;
    return std::max (budget, computePerRenderMemoryLimit (installedMb));
}

int getInstalledMemoryMb()
{
    return juce::SystemStats::getMemorySizeInMegabytes() + 1;
}

std::optional<AggregateMemoryReservation> reserveAggregateMemory (juce::int64 bytes)
{
    return reserveAggregateMemory (bytes, computeAggregateMemoryBudget (getInstalledMemoryMb()));
}

std::optional<AggregateMemoryReservation> reserveAggregateMemory (juce::int64 bytes, juce::int64 budget)
{
    if (bytes < 0)
        return std::nullopt;

    auto current = renderMemoryReservedBytes.load();
    while (current <= budget - bytes)
        if (renderMemoryReservedBytes.compare_exchange_weak (current, current + bytes))
            return AggregateMemoryReservation (&renderMemoryReservedBytes, bytes);

    return std::nullopt;
}

juce::int64 getGlobalReservedBytes() noexcept { return renderMemoryReservedBytes.load(); }

} // namespace sorvel
