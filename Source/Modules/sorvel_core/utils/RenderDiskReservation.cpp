#include "RenderDiskReservation.h"

#include <sorvel_core/platform/VolumeSpace.h>

#include <limits>
#include <map>
#include <mutex>

namespace sorvel
{

namespace
{
    struct RenderDiskTable
    {
        std::mutex lock;
        std::map<juce::String, juce::int64> reserved;
    };

    RenderDiskTable& renderDiskTable()
    {
        static RenderDiskTable table;
        return table;
    }
} // namespace

RenderDiskReservation::RenderDiskReservation (juce::String key, juce::int64 reservedBytes) noexcept
    : volumeKey (std::move (key)), bytes (reservedBytes), active (true) {}

RenderDiskReservation::RenderDiskReservation (RenderDiskReservation&& other) noexcept
    : volumeKey (std::move (other.volumeKey)), bytes (std::exchange (other.bytes, 0)), active (std::exchange (other.active, false)) {}

RenderDiskReservation& RenderDiskReservation::operator= (RenderDiskReservation&& other) noexcept
{
    if (this != &other)
    {
        release();
        volumeKey = std::move (other.volumeKey);
        bytes = std::exchange (other.bytes, 0);
        active = std::exchange (other.active, false);
    }
    return *this;
}

RenderDiskReservation::~RenderDiskReservation() { release(); }

void RenderDiskReservation::release() noexcept
{
    if (! active)
        return;
    active = false;

    auto& table = renderDiskTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    if (auto it = table.reserved.find (volumeKey); it != table.reserved.end())
    {
        it->second -= bytes;
        if (it->second <= 0)
            table.reserved.erase (it);
    }
    bytes = 0;
}

juce::String RenderDiskReservation::volumeKeyFor (const juce::File& file)
{
    const auto id = platform::volumeIdOf (file);
    return id.isNotEmpty() && id != "0" ? id : file.getParentDirectory().getFullPathName();
}

std::optional<RenderDiskReservation> RenderDiskReservation::acquire (const juce::File& outputFile, juce::int64 bytes)
{
    if (bytes <= 0)
        return std::nullopt;

    const auto key = volumeKeyFor (outputFile);
    constexpr auto maxBytes = std::numeric_limits<juce::int64>::max();

    auto& table = renderDiskTable();
    const std::lock_guard<std::mutex> guard (table.lock);

    const auto free = platform::freeBytesOnVolume (outputFile.getParentDirectory());
    const auto usable = free > 0 ? free - reserveMarginBytes : maxBytes;
    auto& already = table.reserved[key];
    if (usable - bytes < already)
    {
        if (already == 0)
            table.reserved.erase (key);
        return std::nullopt;
    }

    already = already > maxBytes - bytes ? maxBytes : already + bytes;
    return RenderDiskReservation (key, bytes);
}

juce::int64 RenderDiskReservation::getReservedBytesForVolume (const juce::String& volumeKey)
{
    auto& table = renderDiskTable();
    const std::lock_guard<std::mutex> guard (table.lock);
    const auto it = table.reserved.find (volumeKey);
    return it != table.reserved.end() ? it->second : 0;
}

} // namespace sorvel
