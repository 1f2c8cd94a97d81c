#pragma once

#include "DryDelayLine.h"
#include "DryWetMix.h"

#include <atomic>
#include <optional>

namespace SorvelNodes
{

/**
    The dry/wet stage around a node's wet processing, written once for the
    node's own playback path (SorvelAudioNode) and for the delegating core:
    it keeps the dry path (delayed by the node's latency), skips the wet
    processing when the mix is silent, runs it alone when the mix is full and
    blends dry and wet with a smoothed mix in between.

    prepare and setDryDelay allocate (message or render-building thread);
    process and processBypassed run on the audio or render thread without
    locks and allocate only for a block larger than prepared (counted in
    getGrowthCount).
*/
class DryWetStage
{
public:
    using AudioView = audioengine::buffer::ChannelArrayView<float>;

    /** At or below this mix only the dry path is heard and the wet processing is skipped. */
    static constexpr float silentWetMix = 0.001f;

    /** At or above this mix only the wet path is heard. */
    static constexpr float fullWetMix = 0.999f;

    /** How the caller wants the stage to behave. */
    struct Policy
    {
        /** The equal-power law instead of the linear one. */
        bool equalPower = false;

        /** At a silent mix the heard dry passes through the latency delay;
            otherwise it is heard undelayed and only recorded. */
        bool delayDryWhenSilent = false;
    };

    /** Sizes the dry buffer (channels × frames), resets the 20 ms mix ramp to
        initialMix. Allocates. */
    void prepare (double sampleRate, int channels, int frames, float initialMix);

    /** Delays the dry path by latencySamples on up to channels channels (0
        or less: no delay). Allocates. */
    void setDryDelay (int channels, int latencySamples);

    int getDryDelay() const noexcept { return dryDelay.getDelay(); }

    /** How often a block larger than prepared grew the dry buffer. */
    int getGrowthCount() const noexcept { return growthCount.load(); }

    /** A bypassed block: the dry signal stays, delayed by the latency when
        delayDry; with mixToFollow the ramp jumps to it, so a later un-bypass
        starts from the current mix. Audio thread. */
    void processBypassed (const AudioView& block, bool delayDry, std::optional<float> mixToFollow) noexcept;

    /** One block at the given mix (limited to 0 … 1). wet (const AudioView&)
        processes the block in place; completeDry (const AudioView&) completes
        the dry signal (for example channels a node replicates) right after
        the silent-mix dry is formed and before the blend's dry copy is taken.
        Audio thread. */
    template <typename Wet, typename CompleteDry>
    void process (const AudioView& block, float mix, Policy policy, Wet&& wet, CompleteDry&& completeDry)
    {
        const int frames = (int) block.getNumFrames();
        const float m = juce::jlimit (0.0f, 1.0f, mix);

        if (m <= silentWetMix)
        {
            setTargetAndSkip (smoother, 0.0f, frames);

            if (policy.delayDryWhenSilent)
                dryDelay.processInPlace (block, frames);
            else
                dryDelay.write (block, frames);

            completeDry (block);
            return;
        }

        if (m >= fullWetMix)
        {
            setTargetAndSkip (smoother, m, frames);
            dryDelay.write (block, frames);
            wet (block);
            return;
        }

        completeDry (block);

        const int k = takeDryCopy (block);
        wet (block);
        blend (block, k, m, policy.equalPower);
    }

private:
    /** Copies (or delays) the block into the dry buffer; returns the channel count blended. */
    int takeDryCopy (const AudioView& block) noexcept;
    void blend (const AudioView& block, int channels, float mix, bool equalPower) noexcept;

    juce::AudioBuffer<float> dryBuffer;
    MixSmoother smoother;
    DryDelayLine dryDelay;
    std::atomic<int> growthCount { 0 };
};

} // namespace SorvelNodes
