#pragma once

#include <juce_core/juce_core.h>
#include <cstdint>
#include <optional>

namespace sorvel
{

using ClipId = std::uint32_t;
inline constexpr ClipId kInvalidClipId = 0;

/** Clips on the engine's timeline, seen from the core. */
class IClipSource
{
public:
    virtual ~IClipSource() = default;

    virtual ClipId insertClip (const juce::String& filePath, double startSeconds) = 0;
    virtual void removeClip (ClipId clip) = 0;
    virtual void moveClip (ClipId clip, double startSeconds) = 0;
    virtual void trimClip (ClipId clip, double offsetSeconds, double lengthSeconds) = 0;
    virtual void setClipGainDecibels (ClipId clip, float gainDb) = 0;
    virtual void setClipMuted (ClipId clip, bool muted) = 0;
    virtual void removeAllClips() = 0;
    virtual std::optional<juce::String> getClipFilePath (ClipId clip) = 0;
};

/** The clip source of a component without a timeline. */
class NullClipSource final : public IClipSource
{
public:
    static NullClipSource& shared()
    {
        static NullClipSource instance;
        return instance;
    }

    ClipId insertClip (const juce::String&, double) override                  { return kInvalidClipId; }
    void removeClip (ClipId) override                                          {}
    void moveClip (ClipId, double) override                                    {}
    void trimClip (ClipId, double, double) override                            {}
    void setClipGainDecibels (ClipId, float) override                          {}
    void setClipMuted (ClipId, bool) override                                  {}
    void removeAllClips() override                                             {}
    std::optional<juce::String> getClipFilePath (ClipId) override              { return std::nullopt; }
};

} // namespace sorvel
