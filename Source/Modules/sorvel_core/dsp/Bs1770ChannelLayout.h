#pragma once

#include <vector>

namespace sorvel::dsp
{

/** Which input channels take part in a BS.1770 loudness measurement, in
    meter order, and the amplitude factor each gets before the meter. Mono,
    stereo, 5.1 and 7.1 (L R C LFE Ls Rs [Lb Rb]) drop the LFE and put the
    surrounds at meter positions 3 and 4, where LoudnessMeter weights them by
    1.41 itself; the 7.1 back pair gets sqrt(1.41) so it ends up weighted
    1.41 too. Any other count keeps every channel with gain 1. */
struct Bs1770ChannelLayout
{
    explicit Bs1770ChannelLayout (int channelCount);

    std::vector<int> channels;
    std::vector<float> gains;

    /** True for the counts with a BS.1770 table (1, 2, 6, 8). */
    static bool hasCanonicalLayout (int channelCount) noexcept;
};

} // namespace sorvel::dsp
