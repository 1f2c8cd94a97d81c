#include "StubAudioTagger.h"
#include <cmath>

namespace sorvel::library
{
namespace
{
float stubTaggerScore (double raw)
{
    return juce::jlimit (0.0f, 1.0f, (float) raw);
}
} // namespace

AudioTagResult StubAudioTagger::tag (const AudioTaggerInput& input)
{
    AudioTagResult result;
    const auto silent = [&result]
    {
        result.keywords = { "silent" };
        result.scores = { 1.0f };
        return result;
    };

    if (input.samples == nullptr || input.numSamples <= 0)
        return silent();

    double sumSquares = 0.0;
    juce::int64 crossings = 0;
    float previous = 0.0f;
    for (int i = 0; i < input.numSamples; ++i)
    {
        // A NaN would poison both scores and reach the stored confidence.
        const float x = std::isfinite (input.samples[i]) ? input.samples[i] : 0.0f;
        sumSquares += (double) x * (double) x;
        if (i > 0 && ((previous < 0.0f) != (x < 0.0f)))
            ++crossings;
        previous = x;
    }

    const double rms = std::sqrt (sumSquares / (double) input.numSamples);
    const double zcr = (double) crossings / (double) input.numSamples;
    if (rms < 0.00001)
        return silent();

    if (rms < 0.05)       { result.keywords.add ("quiet");    result.scores.push_back (stubTaggerScore (1.0 - rms)); }
    else if (rms < 0.25)  { result.keywords.add ("moderate"); result.scores.push_back (stubTaggerScore (rms)); }
    else                  { result.keywords.add ("loud");     result.scores.push_back (stubTaggerScore (rms)); }

    if (zcr < 0.05)       { result.keywords.add ("tonal");    result.scores.push_back (stubTaggerScore (1.0 - zcr)); }
    else if (zcr < 0.2)   { result.keywords.add ("harmonic"); result.scores.push_back (stubTaggerScore (zcr)); }
    else                  { result.keywords.add ("noisy");    result.scores.push_back (stubTaggerScore (zcr)); }

    return result;
}

} // namespace sorvel::library
