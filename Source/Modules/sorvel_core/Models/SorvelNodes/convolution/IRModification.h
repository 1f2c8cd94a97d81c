#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace SorvelNodes
{

/** The shaping values an impulse response is reshaped with, and the hash of
    those values (computeIRModificationHash) that tells a processed IR is current. */
struct IRModificationParams
{
    float pitchShift = 0.0f;   ///< semitones
    float attack = 0.0f;       ///< ms
    float hold = 1.0f;         ///< fraction of what remains after the attack
    float decay = 1.0f;        ///< fraction of what remains after attack and hold
    float release = 0.0f;      ///< ms
    float preDelay = 0.0f;     ///< ms
    bool reverse = false;
    uint64_t modificationHash = 0;
};

/**
    The reshaping of an impulse response before it reaches the convolution
    engine: pitch (by resampling), an attack/hold/decay/release envelope,
    pre-delay and reversal, in that order, plus the rate conversion the
    background job applies afterwards. Pure functions: any thread but the
    audio thread (they allocate).
*/
struct IRModification
{
    /** Fold of the shaping values' float bit patterns (reverse as 1 or 0);
        any change of a shaping value, even 1e-7, gives another hash. */
    static uint64_t computeHash (const IRModificationParams& params) noexcept;

    /** The reshaped IR at the same rate, or an empty buffer (0 × 0) when the
        cancel flag was seen set at a check point. Defaults give a copy. */
    static juce::AudioBuffer<float> apply (const juce::AudioBuffer<float>& ir, double sampleRate,
                                           const IRModificationParams& params, const std::atomic<bool>* cancel);

    /** The IR converted from rate `from` to rate `to` by windowed-sinc
        resampling; unchanged when it has no channels, a rate is not positive
        or the rates differ by less than 0.01 Hz. */
    static juce::AudioBuffer<float> convertRate (const juce::AudioBuffer<float>& ir, double from, double to);

    /** Every channel of source read at speedRatio (source samples per output
        sample) into outputLength samples. */
    static juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& source, double speedRatio, int outputLength,
                                              const std::atomic<bool>* cancel, bool& cancelled);
};

} // namespace SorvelNodes
