#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The on-disk store of source-file loudness analyses. Until the audio file
    models keep analyses on disk it holds nothing: every lookup misses and
    the caller measures the file itself. */
class LoudnessCache
{
public:
    /** Fills peak, RMS and LUFS for file when a stored analysis matches its
        modification time; false (outputs untouched) when none does. */
    static bool lookup (const juce::File& file, float& peak, float& rms, float& lufs);
};

} // namespace sorvel
