#pragma once

#include <juce_dsp/juce_dsp.h>
#include <sorvel_core/utils/DSPErrorReporter.h>

#include <atomic>
#include <memory>
#include <vector>

namespace SorvelDSP
{

/**
    Runs a node's non-linear stage at a multiple of the sample rate.

    The oversampler lives in a reference-counted, immutable ProcessingState.
    prepare and switchMode build a new state outside the lock and swap the
    pointer (with its latency) under a short spin lock, so the audio thread
    never sees a half-built state or a latency that belongs to another one.

    Retired states are kept by the manager until its next prepare or switch
    (or its end), and only freed there once nobody else holds them: a view or
    a block that still uses an old state never becomes its last owner, so the
    audio thread never frees an oversampler.

    Blocks longer than the state's buffers are oversampled in chunks, so a
    long render block never falls back to aliasing base-rate shaping.

    Threads: prepare / switchMode on the message or preparing thread;
    process and ScopedStateView on the audio or render thread (process waits
    on the short spin lock, a view never waits). Header-only: every user
    compiles its own copy.
*/
class OversamplingManager
{
public:
    /** Oversampling types; the numbers are those of the distortion node's
        "oversamplingQuality" choices. */
    enum Type : int
    {
        typeNone = 0,
        type2x = 1,
        type4x = 2,
        type8x = 3,
        typeAuto = 4
    };

    /** The oversampler's buffers are sized for at least this many samples. */
    static constexpr int minimumBlockCapacity = 4096;

    /** The most channels an oversampled block may have. */
    static constexpr int maximumOversampledChannels = 8;

    /** An oversampler with the settings it was built for. Immutable once built. */
    struct ProcessingState : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<ProcessingState>;

        std::unique_ptr<juce::dsp::Oversampling<float>> oversampler; ///< null for factor 1
        double sampleRate = 44100.0;
        int maxBlock = 512;
        int channels = 2;
        int type = typeNone;
        bool linearPhase = false;
        int latency = 0;
    };

    OversamplingManager (int maximumChannels, int initialType)
        : type (initialType), maxChannels (maximumChannels) {}

    ~OversamplingManager()
    {
        const juce::SpinLock::ScopedLockType lock (stateLock);
        currentState = nullptr;
    }

    //==============================================================================
    static juce::String getTypeName (int t)
    {
        switch (t)
        {
            case typeNone: return "None";
            case type2x:   return "2x";
            case type4x:   return "4x";
            case type8x:   return "8x";
            case typeAuto: return "Auto";
            default:       return "Unknown";
        }
    }

    static int getFactorForType (int t) noexcept
    {
        switch (t)
        {
            case type2x:   return 2;
            case type4x:   return 4;
            case type8x:   return 8;
            case typeAuto: return 2;
            default:       return 1;
        }
    }

    static int getTypeForFactor (int factor) noexcept
    {
        return factor == 2 ? type2x : factor == 4 ? type4x : factor == 8 ? type8x : typeNone;
    }

    /** 2 → 1, 4 → 2, 8 → 3, anything else 0. */
    static int stagesForFactor (int factor) noexcept { return getTypeForFactor (factor); }

    static int getStateLatency (const ProcessingState* state) noexcept
    {
        return state != nullptr && state->oversampler != nullptr ? state->latency : 0;
    }

    //==============================================================================
    /** Builds and installs a state; false (recorded, nothing changed) for
        invalid arguments or a state that could not be built. Control thread. */
    bool prepare (double sampleRate, int blockSize, int numChannels, int newType)
    {
        if (! (sampleRate > 0.0) || blockSize < 1 || numChannels < 1 || numChannels > maxChannels)
        {
            report (sorvel::ParameterOutOfRange, "Invalid prepare parameters", __LINE__);
            return false;
        }

        auto state = createProcessingState (newType, numChannels, sampleRate, blockSize);
        if (state == nullptr)
        {
            report (sorvel::DSPInitialisationFailed, "Failed to create processing state", __LINE__);
            return false;
        }

        install (std::move (state), newType);
        return true;
    }

    /** Rebuilds the state for another type with the current rate, block and
        channels. Control thread. */
    bool switchMode (int newType)
    {
        if (! prepared.load())
        {
            report (sorvel::DSPInitialisationFailed, "Manager not prepared", __LINE__);
            return false;
        }

        if (newType == type.load())
            return true;

        ProcessingState::Ptr old;
        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            old = currentState;
        }

        if (old == nullptr)
        {
            report (sorvel::DSPInitialisationFailed, "No current state", __LINE__);
            return false;
        }

        auto state = createProcessingState (newType, old->channels, old->sampleRate, old->maxBlock);
        if (state == nullptr)
        {
            report (sorvel::DSPInitialisationFailed, "Failed to create new state", __LINE__);
            return false;
        }

        install (std::move (state), newType);
        return true;
    }

    /** The same as switchMode. */
    bool updateQuality (int newType) { return switchMode (newType); }

    bool isPrepared() const noexcept     { return prepared.load(); }
    bool isOversampling() const noexcept { return prepared.load() && factor.load() > 1; }
    bool isActive() const noexcept       { return isOversampling(); }
    int getFactor() const noexcept       { return factor.load(); }
    int getType() const noexcept         { return type.load(); }
    int getLatencySamples() const noexcept { return latency.load(); }
    int getMaximumChannels() const noexcept { return maxChannels; }

    /** Takes effect at the next prepare or switchMode. */
    void setLinearPhase (bool shouldUseLinearPhase) noexcept { linearPhase.store (shouldUseLinearPhase); }
    void setUseLinearPhase (bool shouldUseLinearPhase) noexcept { setLinearPhase (shouldUseLinearPhase); }
    bool isLinearPhase() const noexcept { return linearPhase.load(); }

    sorvel::DSPErrorReporter& getErrorReporter() noexcept { return errors; }
    const sorvel::DSPErrorReporter& getErrorReporter() const noexcept { return errors; }

    /** How many replaced states the manager still keeps (tests). Control thread. */
    int getRetiredStateCount() const noexcept { return (int) retired.size(); }

    //==============================================================================
    /** A consistent snapshot of the current state for one block. Never waits:
        when the lock is busy the view is empty and the caller processes that
        block at the base rate. Keeps its state alive until it ends. */
    class ScopedStateView
    {
    public:
        explicit ScopedStateView (const OversamplingManager& m) noexcept
        {
            if (m.stateLock.tryEnter())
            {
                state = m.currentState;
                m.stateLock.exit();
            }
        }

        ProcessingState* get() const noexcept  { return state.get(); }
        bool hasOversampler() const noexcept   { return state != nullptr && state->oversampler != nullptr; }
        int getLatency() const noexcept        { return getStateLatency (state.get()); }

    private:
        ProcessingState::Ptr state;
        JUCE_DECLARE_NON_COPYABLE (ScopedStateView)
    };

    //==============================================================================
    /** Runs processor (juce::dsp::AudioBlock<float>&) -> int (0 for success)
        at the oversampled rate when it can, else at the base rate, and
        returns 0 or the base-rate processor's result. Blocks longer than the
        state's capacity are oversampled in chunks. Audio thread: allocates
        nothing and never frees a state. */
    template <typename Processor>
    int process (juce::dsp::AudioBlock<float> block, Processor&& processor)
    {
        errors.reset();

        ProcessingState::Ptr state;
        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            state = currentState;
        }

        const int numChannels = (int) block.getNumChannels();

        if (state == nullptr || state->oversampler == nullptr || factor.load() <= 1)
            return processor (block);

        if (numChannels > maximumOversampledChannels)
        {
            report (sorvel::BufferTooSmall, "Input too large for oversampling", __LINE__);
            return processor (block);
        }

        if (numChannels != state->channels)
        {
            report (sorvel::InvalidChannelCount, "Oversampler input channel mismatch", __LINE__);
            return processor (block);
        }

        auto& os = *state->oversampler;
        const size_t total = block.getNumSamples();
        const size_t chunk = (size_t) state->maxBlock;

        for (size_t start = 0; start < total; start += chunk)
        {
            auto part = block.getSubBlock (start, juce::jmin (chunk, total - start));
            juce::dsp::AudioBlock<const float> input (part);
            auto up = os.processSamplesUp (input);

            if (processor (up) != 0)
                report (sorvel::OversamplingFailed, "Processor function failed", __LINE__);

            os.processSamplesDown (part);
        }

        return 0;
    }

private:
    ProcessingState::Ptr createProcessingState (int newType, int numChannels, double sampleRate, int blockSize) const
    {
        ProcessingState::Ptr state (new ProcessingState());
        state->sampleRate = sampleRate;
        state->channels = numChannels;
        state->type = newType;
        state->maxBlock = juce::jmax (blockSize, minimumBlockCapacity);
        state->linearPhase = linearPhase.load();

        if (newType < type2x || newType > typeAuto)
            return state;

        try
        {
            using OS = juce::dsp::Oversampling<float>;
            const auto filter = state->linearPhase ? OS::filterHalfBandFIREquiripple : OS::filterHalfBandPolyphaseIIR;
            state->oversampler = std::make_unique<OS> ((size_t) numChannels, (size_t) stagesForFactor (getFactorForType (newType)),
                                                       filter, true, true);
            state->oversampler->initProcessing ((size_t) state->maxBlock);
            state->latency = (int) std::nearbyint (state->oversampler->getLatencyInSamples());
        }
        catch (...)
        {
            return nullptr;
        }

        return state;
    }

    void install (ProcessingState::Ptr state, int newType)
    {
        // Free the retired states nobody uses any more, here on the control
        // thread; one still held by a view stays until a later call.
        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [] (const ProcessingState::Ptr& s) { return s->getReferenceCount() == 1; }),
                       retired.end());

        ProcessingState::Ptr previous;
        {
            const juce::SpinLock::ScopedLockType lock (stateLock);
            latency.store (state->latency);
            previous = currentState;
            currentState = std::move (state);
            type.store (newType);
            factor.store (getFactorForType (newType));
            prepared.store (true);
        }

        if (previous != nullptr)
            retired.push_back (std::move (previous));
    }

    void report (int32_t code, const char* message, int line) noexcept
    {
        errors.recordError (code, message, __FILE__, line);
    }

    std::atomic<int> type;
    std::atomic<int> factor { 1 };
    std::atomic<int> latency { 0 };
    std::atomic<bool> prepared { false };
    std::atomic<bool> linearPhase { false };
    sorvel::DSPErrorReporter errors;
    mutable juce::SpinLock stateLock;
    ProcessingState::Ptr currentState;
    std::vector<ProcessingState::Ptr> retired;
    const int maxChannels;

    JUCE_DECLARE_NON_COPYABLE (OversamplingManager)
};

} // namespace SorvelDSP
