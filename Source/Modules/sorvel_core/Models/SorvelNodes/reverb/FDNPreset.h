#pragma once

#include <cstdint>

namespace SorvelNodes
{

/** One room type of the FDN engine; lengths, taps and depths at 44.1 kHz. */
struct FDNPreset
{
    struct Tap
    {
        int32_t delay;
        float left, right;
    };

    int32_t lineLengths[8];
    float dampingLow;      ///< cut-off (Hz) at full damping
    float dampingHigh;     ///< cut-off (Hz) approached at small damping
    int32_t tapCount;      ///< at most 12
    Tap taps[12];
    float modulationDepth; ///< peak line modulation, samples
    float modulationRate;  ///< LFO 1 frequency, Hz
    float crossover;       ///< bass shelf corner, Hz
    int32_t allPassLengths[8];

    enum Index { hall = 0, room = 1, chamber = 2, count = 3 };

    /** Hall, Room and Chamber, in that order. */
    static const FDNPreset& get (int index) noexcept
    {
        static constexpr FDNPreset table[count] = {
            { { 2003, 2741, 3407, 4177, 5003, 5801, 6607, 7993 }, 3000.0f, 8000.0f, 10,
              { { 529, 0.70f, 0.15f }, { 1191, 0.12f, 0.60f }, { 1764, 0.50f, 0.10f }, { 2205, 0.08f, 0.45f },
                { 2646, 0.35f, 0.07f }, { 2866, 0.06f, 0.30f }, { 3087, 0.25f, 0.05f }, { 3307, 0.04f, 0.20f },
                { 3528, 0.15f, 0.03f }, { 3969, 0.02f, 0.10f }, { 0, 0.0f, 0.0f }, { 0, 0.0f, 0.0f } },
              48.0f, 0.7f, 200.0f, { 127, 163, 197, 151, 229, 137, 271, 191 } },
            { { 503, 701, 907, 1109, 1301, 1511, 1709, 2503 }, 2000.0f, 6000.0f, 12,
              { { 220, 0.75f, 0.18f }, { 353, 0.15f, 0.68f }, { 529, 0.60f, 0.12f }, { 661, 0.10f, 0.55f },
                { 838, 0.45f, 0.08f }, { 970, 0.07f, 0.40f }, { 1102, 0.35f, 0.06f }, { 1235, 0.05f, 0.28f },
                { 1367, 0.22f, 0.04f }, { 1499, 0.03f, 0.18f }, { 1632, 0.14f, 0.03f }, { 1764, 0.02f, 0.10f } },
              24.0f, 1.3f, 250.0f, { 127, 163, 197, 151, 229, 137, 271, 191 } },
            { { 809, 1051, 1279, 1493, 1699, 1907, 2111, 2803 }, 2000.0f, 6000.0f, 12,
              { { 265, 0.72f, 0.16f }, { 397, 0.14f, 0.65f }, { 529, 0.58f, 0.11f }, { 661, 0.09f, 0.52f },
                { 794, 0.45f, 0.08f }, { 926, 0.07f, 0.40f }, { 1058, 0.35f, 0.06f }, { 1191, 0.05f, 0.30f },
                { 1323, 0.25f, 0.04f }, { 1455, 0.03f, 0.20f }, { 1588, 0.15f, 0.03f }, { 1764, 0.02f, 0.12f } },
              20.0f, 1.1f, 300.0f, { 127, 163, 197, 151, 229, 137, 271, 191 } },
        };

        return table[index < 0 ? 0 : (index >= count ? count - 1 : index)];
    }
};

} // namespace SorvelNodes
