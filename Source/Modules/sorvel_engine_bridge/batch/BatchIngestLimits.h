#pragma once

#include <sorvel_core/utils/SafeAudioIngestor.h>

namespace sorvel
{

/** What a batch accepts as an input before decoding: up to 64 channels at 8
    to 384 kHz, any length, at most maxDecodedBytes of decoded floats. */
inline IngestLimits batchInputIngestLimits (int64_t maxDecodedBytes = IngestLimits::forRenderSource().maxDecodedBytes)
{
    auto limits = IngestLimits::forRenderSource();
    limits.maxChannels = 64;
    limits.minSampleRate = 8000.0;
    limits.maxSampleRate = 384000.0;
    limits.maxDecodedBytes = maxDecodedBytes;
    return limits;
}

} // namespace sorvel
