#pragma once

#include <audio_engine/audio_engine.h>

#include <cmath>

namespace SorvelNodes
{

/** Replaces every NaN or infinite sample of the block by 0; true when any was
    replaced. The one scrub of the effect nodes and the delegating core, so
    non-finite input never reaches filter or detector state. Audio thread;
    allocation-free. */
inline bool replaceNonFiniteSamples (const audioengine::buffer::ChannelArrayView<float>& block) noexcept
{
    bool replaced = false;

    for (uint32_t c = 0; c < block.getNumChannels(); ++c)
    {
        auto* samples = block.getChannel (c);

        for (uint32_t i = 0; i < block.getNumFrames(); ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                replaced = true;
            }
        }
    }

    return replaced;
}

} // namespace SorvelNodes
