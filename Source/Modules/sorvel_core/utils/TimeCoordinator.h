#pragma once

#include <atomic>

namespace sorvel
{

/**
    The preview's playback speed ratio and the conversion between source-file
    time and timeline time. The message thread sets the ratio while audio and
    display threads convert; the ratio is one atomic double, so a reader sees
    the old or the new ratio, never a mix.
*/
class TimeCoordinator
{
public:
    static constexpr double kMinSpeed = 0.25;
    static constexpr double kMaxSpeed = 4.0;
    static constexpr double kNeutralSpeed = 1.0;
    static constexpr double kValidityEpsilon = 0.0001;

    /** Stores r clamped to 0.25..4 and returns it; a ratio that is not
        finite is ignored (nothing stored, the current ratio returned). */
    double setSpeedRatio (double r) noexcept;

    double getSpeedRatio() const noexcept { return ratio.load(); }

    /** Source seconds as timeline seconds (t / ratio); t unchanged while the
        stored ratio is not valid. */
    double sourceToTimeline (double seconds) const noexcept;

    /** Timeline seconds as source seconds (t × ratio), with the same guard. */
    double timelineToSource (double seconds) const noexcept;

    /** True for a finite ratio of at least 0.0001. */
    static bool isValidSpeedRatio (double r) noexcept;

private:
    std::atomic<double> ratio { kNeutralSpeed };
};

} // namespace sorvel
