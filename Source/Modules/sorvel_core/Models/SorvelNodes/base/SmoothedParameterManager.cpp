#include "SmoothedParameterManager.h"

#include <cmath>

namespace SorvelNodes
{

double SmoothedParameterManager::getRampSeconds (int kind) noexcept
{
    switch (kind)
    {
        case 0:  return 0.015;
        case 1:  return 0.020;
        case 2:  return 0.012;
        case 3:  return 0.035;
        case 4:  return 0.025;
        case 5:  return 0.030;
        case 6:  return 0.030;
        case 7:  return 0.018;
        case 8:  return 0.040;
        case 9:  return 0.020;
        case 10: return 0.020;
        case 11: return 0.020;
        case 12: return 0.075;
        case 13: return 0.150;
        case 14: return 0.045;
        case 15: return 0.030;
        case 16: return 0.012;
        default: return 0.025;
    }
}

int SmoothedParameterManager::rampStepsFor (int kind) const noexcept
{
    return (int) std::floor (getRampSeconds (kind) * sampleRate);
}

SmoothedParameterManager::Entry* SmoothedParameterManager::find (int32_t key) noexcept
{
    auto it = entries.find (key);
    return it != entries.end() ? &it->second : nullptr;
}

const SmoothedParameterManager::Entry* SmoothedParameterManager::find (int32_t key) const noexcept
{
    auto it = entries.find (key);
    return it != entries.end() ? &it->second : nullptr;
}

void SmoothedParameterManager::addParameter (const juce::String& parameterId, int kind, float initialValue)
{
    auto& entry = entries[keyFor (parameterId)];
    entry.kind = kind;
    entry.smoother.reset (rampStepsFor (kind));
    entry.smoother.setCurrentAndTargetValue (initialValue);
    entry.pendingTarget.store (initialValue);
}

void SmoothedParameterManager::setParameterValue (const juce::String& parameterId, float value, bool forceImmediate)
{
    const auto key = keyFor (parameterId);

    if (find (key) == nullptr)
        addParameter (parameterId, defaultKind, value);

    setParameterValue (key, value, forceImmediate);
}

void SmoothedParameterManager::setParameterValue (int32_t key, float value, bool forceImmediate) noexcept
{
    if (auto* entry = find (key))
    {
        entry->pendingTarget.store (value);

        if (forceImmediate)
            entry->snapPending.store (true);
    }
}

float SmoothedParameterManager::getTargetValue (int32_t key) const noexcept
{
    if (auto* entry = find (key))
        return entry->pendingTarget.load();

    return 0.0f;
}

void SmoothedParameterManager::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    for (auto& [key, entry] : entries)
        entry.smoother.reset (rampStepsFor (entry.kind)); // also ends any ramp at its target
}

void SmoothedParameterManager::takeOver (Entry& entry) noexcept
{
    const bool snap = entry.snapPending.exchange (false);
    const float pending = entry.pendingTarget.load();

    if (snap)
        entry.smoother.setCurrentAndTargetValue (pending);
    else if (std::abs (entry.smoother.getTargetValue() - pending) > 1.0e-7f)
        entry.smoother.setTargetValue (pending);
}

void SmoothedParameterManager::syncPendingTargets() noexcept
{
    for (auto& [key, entry] : entries)
        takeOver (entry);
}

float SmoothedParameterManager::getNextValue (int32_t key) noexcept
{
    if (auto* entry = find (key))
    {
        takeOver (*entry);
        return entry->smoother.getNextValue();
    }

    return 0.0f;
}

void SmoothedParameterManager::skip (int32_t key, int numSamples) noexcept
{
    if (auto* entry = find (key))
        entry->smoother.skip (numSamples);
}

bool SmoothedParameterManager::isSmoothing (int32_t key) const noexcept
{
    if (auto* entry = find (key))
        return entry->smoother.isSmoothing();

    return false;
}

float SmoothedParameterManager::getCurrentValue (int32_t key) const noexcept
{
    if (auto* entry = find (key))
        return entry->smoother.getCurrentValue();

    return 0.0f;
}

} // namespace SorvelNodes
