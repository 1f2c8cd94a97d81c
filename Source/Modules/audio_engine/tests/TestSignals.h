#pragma once

namespace audioengine::tests
{

/** Frequency of a periodic signal from its rising zero crossings (interpolated), 0 with fewer than two. */
inline double measureFrequency (const float* samples, int numSamples, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = 1; i < numSamples; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const auto a = samples[i - 1], b = samples[i];
            const auto position = (i - 1) + a / (a - b);

            if (first < 0.0)
                first = position;
            else
                ++crossings;

            last = position;
        }
    }

    return crossings > 0 ? crossings * sampleRate / (last - first) : 0.0;
}

} // namespace audioengine::tests
