#include "TimeCoordinator.h"

#include <algorithm>
#include <cmath>

namespace sorvel
{

double TimeCoordinator::setSpeedRatio (double r) noexcept
{
    if (! std::isfinite (r))
        return ratio.load();

    const double clamped = std::clamp (r, kMinSpeed, kMaxSpeed);
    ratio.store (clamped);
    return clamped;
}

bool TimeCoordinator::isValidSpeedRatio (double r) noexcept
{
    return std::isfinite (r) && r > 0.0 && r >= kValidityEpsilon;
}

double TimeCoordinator::sourceToTimeline (double seconds) const noexcept
{
    const double r = ratio.load();
    return isValidSpeedRatio (r) ? seconds / r : seconds;
}

double TimeCoordinator::timelineToSource (double seconds) const noexcept
{
    const double r = ratio.load();
    return isValidSpeedRatio (r) ? seconds * r : seconds;
}

} // namespace sorvel
