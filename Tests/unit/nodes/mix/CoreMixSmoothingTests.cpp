#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterProcessingCore.h>

#include <cmath>

namespace sorvel::tests
{
namespace core_mix_smoothing
{
    constexpr double rate = 44100.0;
    constexpr int frames = 512;

    /** Two channels of frames samples, every sample value. */
    inline juce::AudioBuffer<float> constantBlock (float value, int length = frames)
    {
        juce::AudioBuffer<float> b (2, length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, length);
        return b;
    }

    inline void process (SorvelNodes::SorvelProcessingCore& core, juce::AudioBuffer<float>& b)
    {
        core.processBuffer (audioengine::buffer::toView (b));
    }

    inline bool finite (const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (c, i)))
                    return false;
        return true;
    }

    /** Prepares a core with a mix set first (the node takes it on creation). */
    template <typename Core, typename... Args>
    std::unique_ptr<Core> makeCore (float mix, bool setChannels, Args... args)
    {
        auto core = std::make_unique<Core> (args...);
        core->applyParameterIfFinite ("mix", mix);
        core->prepareProcessing (rate, frames);
        if (setChannels)
            core->setNumChannels (2);
        return core;
    }
} // namespace core_mix_smoothing

/** The dry/wet blend of the filter's delegating core. */
class DelegatingCoreMixSmoothingTests : public SorvelUnitTest
{
public:
    DelegatingCoreMixSmoothingTests() : SorvelUnitTest ("DelegatingCore Mix Smoothing", "DSP/Mix") {}

    void runTest() override
    {
        using namespace core_mix_smoothing;
        using Core = SorvelNodes::SorvelFilterProcessingCore;

        beginTest ("Fully wet processes without crash");
        {
            auto core = makeCore<Core> (1.0f, true, 100);
            auto b = constantBlock (0.5f);
            process (*core, b);
            expect (finite (b));
        }

        beginTest ("Fully dry skips processing and preserves input");
        {
            auto core = makeCore<Core> (0.0f, true, 101);
            auto b = constantBlock (0.75f);
            process (*core, b);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    expectWithinAbsoluteError (b.getSample (c, i), 0.75f, 1.0e-4f, "Fully dry should leave buffer unchanged (sample " + juce::String (i) + ")");
        }

        beginTest ("Partial mix executes smoothed crossfade without crash");
        {
            auto core = makeCore<Core> (0.5f, true, 102);
            for (int k = 0; k < 4; ++k)
            {
                auto b = constantBlock (0.5f);
                process (*core, b);
                expect (finite (b));
            }
        }

        beginTest ("Smoother initializes to actual parameter value, not hardcoded 1.0");
        {
            // The 1 kHz low-pass's first output of a step is nearly 0, so the
            // first sample is the dry part alone: 0.7 when the ramp starts at
            // the real mix of 0.3, nearly 0 if it started fully wet.
            auto core = makeCore<Core> (0.3f, true, 103);
            auto b = constantBlock (1.0f);
            process (*core, b);
            expect (b.getSample (0, 0) > 0.6f, "first sample keeps the 70 % dry part (got " + juce::String (b.getSample (0, 0)) + ")");
            expect (b.getSample (0, 0) < 0.9f, "and not all of it (got " + juce::String (b.getSample (0, 0)) + ")");
        }
    }
};

static DelegatingCoreMixSmoothingTests delegatingCoreMixSmoothingTests;

/** The dry/wet blend of a compressor core used on its own. */
class StandaloneCoreMixSmoothingTests : public SorvelUnitTest
{
public:
    StandaloneCoreMixSmoothingTests() : SorvelUnitTest ("Standalone Core Mix Smoothing", "DSP/Mix") {}

    void runTest() override
    {
        using namespace core_mix_smoothing;
        using Core = SorvelNodes::SorvelCompressorProcessingCore;

        beginTest ("Fully dry skips processing and preserves input");
        {
            auto core = makeCore<Core> (0.0f, false, 200, -20.0f);
            auto b = constantBlock (0.75f);
            process (*core, b);
            for (int i = 0; i < frames; ++i)
                expectWithinAbsoluteError (b.getSample (0, i), 0.75f, 1.0e-4f, "Fully dry should leave buffer unchanged (sample " + juce::String (i) + ")");
        }

        beginTest ("Smoother initializes to actual parameter value, not hardcoded 1.0");
        {
            // 1.0 is squeezed hard by −20 dB at 4:1; 70 % dry keeps the output near 0.7 and above.
            auto core = makeCore<Core> (0.3f, false, 201, -20.0f);
            auto b = constantBlock (1.0f);
            process (*core, b);
            expect (b.getSample (0, 0) > 0.7f, "first sample keeps the dry part (got " + juce::String (b.getSample (0, 0)) + ")");
        }

        beginTest ("Mix change produces ramped transition, not hard step");
        {
            auto core = std::make_unique<Core> (202, -20.0f);
            core->applyParameterIfFinite ("mix", 1.0f);
            core->applyParameterIfFinite ("threshold", -40.0f);
            core->applyParameterIfFinite ("ratio", 4.0f);
            core->prepareProcessing (rate, frames);

            auto b = constantBlock (0.8f);
            process (*core, b);
            const float wet = b.getSample (0, frames - 1);

            core->applyParameterIfFinite ("mix", 0.5f);
            b = constantBlock (0.8f);
            process (*core, b);
            const float first = b.getSample (0, 0), last = b.getSample (0, frames - 1);
            expect (std::abs (last - wet) > std::abs (first - wet), "First sample should be closer to wet output than last sample (ramped transition)");
            expect (std::abs (first - wet) < 0.01f, "the ramp starts at the wet output (got " + juce::String (first) + ", wet " + juce::String (wet) + ")");
        }
    }
};

static StandaloneCoreMixSmoothingTests standaloneCoreMixSmoothingTests;

} // namespace sorvel::tests
