// The oversampling manager under a control thread that keeps switching the
// type while a processing thread runs blocks: every block stays finite,
// the processing thread allocates and frees nothing, and the replaced
// states are freed on the switching thread. Registered only when
// SORVEL_ENABLE_CRITICAL_BUG_TESTS=1 (it runs threads flat out).

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/OversamplingManager.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace sorvel::tests
{
using SorvelDSP::OversamplingManager;

class OversamplingManagerConcurrencyTests : public SorvelUnitTest
{
public:
    OversamplingManagerConcurrencyTests() : SorvelUnitTest ("OversamplingManager Thread Safety", "DSP/Oversampling/Concurrency") {}

    void runTest() override
    {
        beginTest ("Switching types on another thread while blocks run");
        {
            OversamplingManager manager (8, 0);
            expect (manager.prepare (48000.0, 512, 2, 1));

            constexpr int switches = 200;
            std::atomic<int> switchesDone { 0 };
            std::atomic<bool> allFinite { true };
            std::atomic<int> blocks { 0 };

            std::thread control ([&]
            {
                for (int i = 0; i < switches; ++i)
                {
                    manager.switchMode (1 + i % 3);
                    switchesDone.store (i + 1);
                    // Let the processing thread run a block against this state.
                    const int seen = blocks.load();
                    for (int spin = 0; spin < 100000 && blocks.load() == seen; ++spin)
                        std::this_thread::yield();
                }
            });

            juce::AudioBuffer<float> b (2, 512);
            {
                const juce::UnitTestAllocationChecker checker (*this);
                while (switchesDone.load() < switches)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 512; ++i)
                            b.setSample (c, i, std::sin (0.05f * (float) i));
                    juce::dsp::AudioBlock<float> block (b);
                    const OversamplingManager::ScopedStateView view (manager);
                    manager.process (block, [] (juce::dsp::AudioBlock<float>& up)
                    {
                        for (size_t c = 0; c < up.getNumChannels(); ++c)
                            for (size_t i = 0; i < up.getNumSamples(); ++i)
                                up.setSample ((int) c, (int) i, std::tanh (3.0f * up.getSample ((int) c, (int) i)));
                        return 0;
                    });
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 512; ++i)
                            if (! std::isfinite (b.getSample (c, i)))
                                allFinite.store (false);
                    blocks.fetch_add (1);
                }
            }

            control.join();
            expect (allFinite.load());
            expectGreaterThan (blocks.load(), 0);
            expectLessOrEqual (manager.getRetiredStateCount(), 1, "the switching thread freed the states nobody used");
        }
    }
};

namespace
{
const std::unique_ptr<OversamplingManagerConcurrencyTests> oversamplingManagerConcurrencyTests (
    juce::SystemStats::getEnvironmentVariable ("SORVEL_ENABLE_CRITICAL_BUG_TESTS", {}) == "1"
        ? std::make_unique<OversamplingManagerConcurrencyTests>()
        : nullptr);
}

} // namespace sorvel::tests
