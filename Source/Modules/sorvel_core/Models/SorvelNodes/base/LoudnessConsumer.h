#pragma once

#include <cstdint>

namespace SorvelNodes
{

/** A node that needs the measured loudness of the source file. Whoever
    prepares a render asks needsLoudnessData, feeds setSourceLoudness, and
    checks hasValidSourceLoudnessForRender before rendering. */
class LoudnessConsumer
{
public:
    virtual ~LoudnessConsumer() = default;

    /** Feeds the measurements (peak and RMS linear, loudness in LUFS). Any thread. */
    virtual void setSourceLoudness (float peak, float rms, float lufs) = 0;

    /** True when the node's current settings use the measurements. */
    virtual bool needsLoudnessData() const = 0;

    /** True when a feed happened and its three values were finite. */
    virtual bool hasValidSourceLoudnessForRender() const = 0;

    /** Grows by one with every feed. */
    virtual uint64_t getLoudnessToken() const = 0;
};

} // namespace SorvelNodes
