#include "Bs1770ChannelLayout.h"

#include <cmath>

namespace sorvel::dsp
{

namespace
{
    struct Bs1770Entry
    {
        bool isLfe;
        float weight;
    };

    std::vector<Bs1770Entry> bs1770TableFor (int count)
    {
        constexpr float surround = 1.41f;
        switch (count)
        {
            case 1: return { { false, 1.0f } };
            case 2: return { { false, 1.0f }, { false, 1.0f } };
            case 6: return { { false, 1.0f }, { false, 1.0f }, { false, 1.0f }, { true, 0.0f }, { false, surround }, { false, surround } };
            case 8: return { { false, 1.0f }, { false, 1.0f }, { false, 1.0f }, { true, 0.0f },
                             { false, surround }, { false, surround }, { false, surround }, { false, surround } };
            default: return {};
        }
    }
} // namespace

bool Bs1770ChannelLayout::hasCanonicalLayout (int channelCount) noexcept
{
    return channelCount == 1 || channelCount == 2 || channelCount == 6 || channelCount == 8;
}

Bs1770ChannelLayout::Bs1770ChannelLayout (int channelCount)
{
    if (channelCount <= 0)
        return;

    if (! hasCanonicalLayout (channelCount))
    {
        for (int c = 0; c < channelCount; ++c)
        {
            channels.push_back (c);
            gains.push_back (1.0f);
        }
        return;
    }

    const auto table = bs1770TableFor (channelCount);
    for (int c = 0; c < (int) table.size(); ++c)
    {
        if (table[(size_t) c].isLfe)
            continue;
        // The meter weights its own positions 3 and 4 by 1.41; divide that
        // out so no channel is weighted twice.
        const int position = (int) channels.size();
        const float meterWeight = (position == 3 || position == 4) ? 1.41f : 1.0f;
        channels.push_back (c);
        gains.push_back (std::sqrt (table[(size_t) c].weight / meterWeight));
    }
}

} // namespace sorvel::dsp
