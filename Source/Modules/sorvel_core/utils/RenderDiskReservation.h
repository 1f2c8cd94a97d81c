#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace sorvel
{

/**
    One render's claim on the free space of the volume its output goes to.
    Concurrent renders on one volume see each other's claims, so together
    they never plan to write more than the volume holds (64 MiB kept back).
    Move-only; destroying an active reservation gives its bytes back, on any
    thread.
*/
class RenderDiskReservation
{
public:
    /** The space kept free on every volume. */
    static constexpr juce::int64 reserveMarginBytes = 67108864;

    RenderDiskReservation() = default;
    RenderDiskReservation (RenderDiskReservation&& other) noexcept;
    RenderDiskReservation& operator= (RenderDiskReservation&& other) noexcept;
    ~RenderDiskReservation();

    /** Claims bytes on the volume of outputFile; nothing when bytes ≤ 0 or
        they do not fit beside the claims already held there. A volume whose
        free space cannot be told accepts any claim. */
    static std::optional<RenderDiskReservation> acquire (const juce::File& outputFile, juce::int64 bytes);

    /** Bytes claimed on the volume with this key; 0 for an unknown key. */
    static juce::int64 getReservedBytesForVolume (const juce::String& volumeKey);

    /** The volume's device number as text, or the file's folder when unknown. */
    static juce::String volumeKeyFor (const juce::File& file);

    juce::int64 getBytes() const noexcept { return bytes; }
    const juce::String& getVolumeKey() const noexcept { return volumeKey; }

private:
    RenderDiskReservation (juce::String key, juce::int64 reservedBytes) noexcept;
    void release() noexcept;

    juce::String volumeKey;
    juce::int64 bytes = 0;
    bool active = false;

    JUCE_DECLARE_NON_COPYABLE (RenderDiskReservation)
};

} // namespace sorvel
