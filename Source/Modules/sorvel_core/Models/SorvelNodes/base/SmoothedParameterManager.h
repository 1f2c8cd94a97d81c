#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <unordered_map>

namespace SorvelNodes
{

/**
    De-zippered values of a node's or core's continuous parameters.

    A control thread posts a new target (setParameterValue); the processing
    thread takes it over (syncPendingTargets at the start of a block, and
    getNextValue per sample) and ramps linearly to it over a ramp length chosen
    by the parameter's kind, so a parameter of one kind glides equally fast in
    every node and core.

    Threads: entries are created only while nothing processes (in the owner's
    constructor); setParameterValue of a registered parameter may be called
    from any thread; prepare, syncPendingTargets, getNextValue, isSmoothing and
    getCurrentValue belong to the processing thread. The processing path takes
    no lock and allocates nothing.
*/
class SmoothedParameterManager
{
public:
    /** The kind used when a parameter is created without one. */
    static constexpr int defaultKind = 17;

    SmoothedParameterManager() = default;

    /** The key of a parameter id: JUCE's 32-bit hash code of the text. */
    static int32_t keyFor (const juce::String& parameterId) noexcept { return (int32_t) parameterId.hashCode(); }

    /** Ramp length in seconds for a kind (17 and unknown kinds: 0.025 s). */
    static double getRampSeconds (int kind) noexcept;

    /** Registers (or re-registers) a parameter: kind, ramp length at the
        current sample rate, current = target = initialValue, no ramp. */
    void addParameter (const juce::String& parameterId, int kind, float initialValue);

    /** Posts a new target. An unknown id is first registered with the default
        kind and the value. forceImmediate makes the next take-over jump. */
    void setParameterValue (const juce::String& parameterId, float value, bool forceImmediate);

    /** Posts a new target for a precomputed key; unknown keys are ignored.
        Safe from any thread. */
    void setParameterValue (int32_t key, float value, bool forceImmediate) noexcept;

    /** The last posted value (0 for an unknown key). */
    float getTargetValue (int32_t key) const noexcept;

    /** Stores the sample rate and recomputes every ramp length; any ramp in
        progress ends at its target. Not while processing. */
    void prepare (double sampleRate, int blockSize);

    /** Takes over every posted value: jump when a snap was asked for, else
        ramp when the value moved by more than 1e-7. Processing thread. */
    void syncPendingTargets() noexcept;

    /** Takes over this parameter's posted value, then advances its ramp by one
        sample and returns the value (0 for an unknown key). Processing thread. */
    float getNextValue (int32_t key) noexcept;

    /** Moves the parameter's ramp on by numSamples at once (the current value
        lands on the target when the ramp is shorter). Processing thread. */
    void skip (int32_t key, int numSamples) noexcept;

    /** True while the parameter is ramping. */
    bool isSmoothing (int32_t key) const noexcept;

    /** The smoother's current value (0 for an unknown key). */
    float getCurrentValue (int32_t key) const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    struct Entry
    {
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother;
        std::atomic<float> pendingTarget { 0.0f };
        std::atomic<bool> snapPending { false };
        int kind = defaultKind;
    };

    int rampStepsFor (int kind) const noexcept;
    static void takeOver (Entry&) noexcept;
    Entry* find (int32_t key) noexcept;
    const Entry* find (int32_t key) const noexcept;

    double sampleRate = 44100.0;
    std::unordered_map<int32_t, Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SmoothedParameterManager)
};

} // namespace SorvelNodes
