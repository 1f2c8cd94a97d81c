#include "audio_engine/engine/Ditherer.h"

#include <cmath>
#include <cstdlib>

namespace audioengine
{

void Ditherer::setBitDepth (int bitDepth) noexcept
{
    const auto lsb = 1.0f / std::pow (2.0f, (float) (bitDepth - 1));
    amp = lsb / 32767.0f;
    offset = lsb * 0.5f;
}

void Ditherer::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto s = samples[i];

        random2 = random1;
        random1 = std::rand() & 32767;

        const auto x = s + 0.5f * (2.0f * e1 - e2);
        const auto y = x + offset + amp * (float) (random1 - random2);

        if (std::abs (s) > 0.000001f)
            samples[i] = y;

        e2 = e1;
        e1 = x - y;
    }
}

} // namespace audioengine
