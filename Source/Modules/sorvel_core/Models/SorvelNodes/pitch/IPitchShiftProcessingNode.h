#pragma once

#include <audio_engine/audio_engine.h>

#include <atomic>
#include <vector>

namespace sorvel
{

/**
    The view of a pitch-shift node that its processing core drives. The node
    runs the engine's time-stretcher and lives with the audio engine bridge;
    the core only knows this interface, so the graph core needs no
    time-stretching code.

    Threads are stated per operation; the audio-thread ones never block or
    allocate.
*/
class IPitchShiftProcessingNode
{
public:
    virtual ~IPitchShiftProcessingNode() = default;

    /** The effective bypass (a staged change included). Any thread; no lock. */
    virtual bool isBypassed() const = 0;

    /** Prepares the node; false when it cannot shift (the core then fails
        its own preparation). Message or render-building thread. */
    virtual bool prepare (double sampleRate, int blockSize) = 0;

    /** The node parameter's raw value, or null. Any thread. */
    virtual std::atomic<float>* getRawParameterValue (const juce::String& id) const = 0;

    /** Sets a parameter in plain units, clamped to its range. Message thread. */
    virtual void setParameterValue (const juce::String& id, float value) = 0;

    /** Replaces the node's engine-graph inputs. Render-building thread. */
    virtual void setInputNodes (const std::vector<audioengine::graph::Node*>& inputs, uint64_t tag) = 0;

    /** The delay of the shifted signal in samples. Any thread; no lock. */
    virtual int getLatencySamples() const = 0;

    /** Shifts the buffer in place, wet only (the core applies mix and the
        dry path). Audio or render thread. */
    virtual void processAudioBuffer (juce::AudioBuffer<float>& buffer) = 0;

    /** The mixing policy the core applies around the node: equal-power
        blend, non-finite input cleaned first, and the dry path delayed by the
        latency while bypassed. Any thread; constants of the node. */
    virtual bool usesEqualPowerMix() const = 0;
    virtual bool requiresFiniteInput() const = 0;
    virtual bool delaysDryPathWhenBypassed() const = 0;
};

} // namespace sorvel
