#include "NonFiniteGate.h"

#include <cmath>

namespace sorvel::dsp
{

NonFiniteGate::Result NonFiniteGate::process (juce::AudioBuffer<float>& buffer, int numSamples, Policy policy) noexcept
{
    Result result;
    const int n = juce::jmin (numSamples, buffer.getNumSamples());
    if (n < 1 || buffer.getNumChannels() == 0 || buffer.hasBeenCleared())
        return result;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // Read through the const pointer so a clean block keeps its flags.
        const auto* data = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            if (std::isfinite (data[i]))
                continue;
            ++result.nonFiniteCount;
            if (policy == Policy::RepairToZero)
                buffer.setSample (c, i, 0.0f);
        }
    }
    result.repaired = policy == Policy::RepairToZero && result.nonFiniteCount > 0;
    return result;
}

juce::String NonFiniteGate::failureText (juce::int64 count)
{
    return "Non-finite render output (" + juce::String (count) + ")";
}

} // namespace sorvel::dsp
