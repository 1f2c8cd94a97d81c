#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** One label of a ranking with its cosine score. */
struct RankedLabel
{
    juce::String label;
    float score = 0.0f;
};

/** The most descriptor labels a ranking returns (with the floor 0.30). */
constexpr int kClapDescriptorMaxN = 8;
constexpr float kClapDescriptorFloor = 0.30f;

/** Ranks labels by the dot product of their vectors with the audio embedding
    (both L2-normalised beforehand, so it is the cosine), best first, equal
    scores in list order, at most k, stopping at the first score below the
    floor. A non-finite score sinks to minus infinity. Empty for null
    pointers, mismatched or non-positive dimensions, no labels or k <= 0.
    vectors must hold labels.size() * labelDim floats. Any thread. */
std::vector<RankedLabel> cosineRankTopK (const float* audio, juce::int32 audioDim, const float* vectors,
                                         const juce::StringArray& labels, juce::int32 labelDim, juce::int32 k, float floor);

} // namespace sorvel::library
