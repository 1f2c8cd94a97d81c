#include "ClapLabelRanking.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvel::library
{

std::vector<RankedLabel> cosineRankTopK (const float* audio, juce::int32 audioDim, const float* vectors,
                                         const juce::StringArray& labels, juce::int32 labelDim, juce::int32 k, float floor)
{
    std::vector<RankedLabel> ranked;
    if (audio == nullptr || vectors == nullptr || audioDim <= 0 || audioDim != labelDim || labels.isEmpty() || k <= 0)
        return ranked;

    std::vector<RankedLabel> candidates;
    candidates.reserve ((size_t) labels.size());
    for (int i = 0; i < labels.size(); ++i)
    {
        const float* v = vectors + (size_t) i * (size_t) labelDim;
        double dot = 0.0;
        for (int d = 0; d < audioDim; ++d)
            dot += (double) audio[d] * (double) v[d];
        const float score = std::isfinite (dot) ? (float) dot : -std::numeric_limits<float>::infinity();
        candidates.push_back ({ labels[i], score });
    }

    std::stable_sort (candidates.begin(), candidates.end(), [] (const RankedLabel& a, const RankedLabel& b) { return a.score > b.score; });
    for (auto& c : candidates)
    {
        if ((int) ranked.size() >= k || ! (c.score >= floor))
            break;
        ranked.push_back (c);
    }
    return ranked;
}

} // namespace sorvel::library
