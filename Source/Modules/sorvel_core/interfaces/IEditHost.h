#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>

namespace sorvel
{

using TrackId = std::uint32_t;
inline constexpr TrackId kInvalidTrackId = 0;

enum class TrackKind : int
{
    Audio  = 0,
    Bus    = 1,
    Master = 2
};

/** The tracks of the engine's edit, seen from the core. */
class IEditHost
{
public:
    virtual ~IEditHost() = default;

    virtual TrackId createTrack (TrackKind kind, const juce::String& name) = 0;
    virtual void removeTrack (TrackId track) = 0;
    virtual bool routeTrack (TrackId track, TrackId destination) = 0;
    virtual void unrouteTrack (TrackId track) = 0;
    virtual TrackId getMasterTrackId() = 0;
    virtual std::optional<TrackKind> getTrackKind (TrackId track) = 0;
    virtual std::optional<juce::String> getTrackName (TrackId track) = 0;
};

/** The edit host of a component without an edit. */
class NullEditHost final : public IEditHost
{
public:
    static NullEditHost& shared()
    {
        static NullEditHost instance;
        return instance;
    }

    TrackId createTrack (TrackKind, const juce::String&) override             { return kInvalidTrackId; }
    void removeTrack (TrackId) override                                        {}
    bool routeTrack (TrackId, TrackId) override                                { return false; }
    void unrouteTrack (TrackId) override                                       {}
    TrackId getMasterTrackId() override                                        { return kInvalidTrackId; }
    std::optional<TrackKind> getTrackKind (TrackId) override                   { return std::nullopt; }
    std::optional<juce::String> getTrackName (TrackId) override                { return std::nullopt; }
};

} // namespace sorvel
