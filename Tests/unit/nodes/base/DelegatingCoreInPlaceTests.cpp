#include "TestHelpers/DeterministicRandom.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationProcessingCore.h>

#include <cstring>
#include <functional>

namespace sorvel::tests
{

/** A core of type Core that can be told to send its blocks through the
    scratch buffer even when its node processes in place, and to need a
    minimum channel count (so that configured channels are replicated). */
template <typename Core>
class PathChoiceCore : public Core
{
public:
    PathChoiceCore (int32_t id, bool allowInPlace, int minimumChannels)
        : Core (id), inPlace (allowInPlace), minimum (minimumChannels) {}

    int getMinimumChannelCount() const override { return minimum; }

protected:
    bool processesInPlace() const override { return inPlace && Core::processesInPlace(); }

private:
    const bool inPlace;
    const int minimum;
};

class DelegatingCoreInPlaceTests : public SorvelUnitTest
{
public:
    DelegatingCoreInPlaceTests() : SorvelUnitTest ("Delegating Core In-Place Processing", "DSP/Nodes") {}

    struct Case
    {
        const char* name;
        int blockChannels;
        int configuredChannels;
        int minimumChannels;
        std::function<void (SorvelNodes::SorvelProcessingCore&, int block)> changeParameters;
    };

    /** Runs the same seeded noise through an in-place and a scratch core of
        type Core for a number of blocks; expects every output sample to be
        bit-identical, and the node to have changed the signal. */
    template <typename Core>
    void expectSameSamples (const Case& c)
    {
        constexpr double rate = 48000.0;
        constexpr int frames = 480, blocks = 12;

        PathChoiceCore<Core> inPlace (1, true, c.minimumChannels), scratch (2, false, c.minimumChannels);

        for (auto* core : { static_cast<SorvelNodes::SorvelProcessingCore*> (&inPlace), static_cast<SorvelNodes::SorvelProcessingCore*> (&scratch) })
        {
            core->prepareProcessing (rate, frames);
            core->setNumChannels (c.configuredChannels);
        }

        audioengine::buffer::ChannelArrayBuffer<float> a ((uint32_t) c.blockChannels, (uint32_t) frames),
                                                       b ((uint32_t) c.blockChannels, (uint32_t) frames);
        DeterministicRandom random (0x5eed0000u + (std::uint32_t) c.blockChannels);
        bool identical = true, changed = false;

        for (int k = 0; k < blocks; ++k)
        {
            c.changeParameters (inPlace, k);
            c.changeParameters (scratch, k);

            for (uint32_t ch = 0; ch < (uint32_t) c.blockChannels; ++ch)
                for (int i = 0; i < frames; ++i)
                    a.getView().getChannel (ch)[i] = b.getView().getChannel (ch)[i] = random.nextFloat (-1.0f, 1.0f);

            const float firstIn = a.getView().getChannel (0)[frames / 2];

            {
                const SorvelNodes::SorvelProcessingCore::ProcessingScope scopeA (inPlace), scopeB (scratch);
                inPlace.processBuffer (a.getView());
                scratch.processBuffer (b.getView());
            }

            changed = changed || a.getView().getChannel (0)[frames / 2] != firstIn;

            for (uint32_t ch = 0; ch < (uint32_t) c.blockChannels; ++ch)
                identical = identical && std::memcmp (a.getView().getChannel (ch), b.getView().getChannel (ch), sizeof (float) * (size_t) frames) == 0;
        }

        expect (identical, juce::String (c.name) + ": in-place and scratch outputs are bit-identical");
        expect (changed, juce::String (c.name) + ": the node changed the signal");
        expectEquals (inPlace.getBufferGrowthCount(), 0, juce::String (c.name) + ": no buffer grew");
    }

    void runTest() override
    {
        auto steadyGain = [] (SorvelNodes::SorvelProcessingCore& core, int block)
        {
            if (block == 0)
                core.setParameterValue ("gainDb", -6.0f);
        };

        // A new target every third block: the gain glides while blocks run.
        auto movingGain = [] (SorvelNodes::SorvelProcessingCore& core, int block)
        {
            if (block % 3 == 0)
                core.setParameterValue ("gainDb", block % 2 == 0 ? -20.0f + (float) block : 7.5f);
        };

        auto peakNormalisation = [] (SorvelNodes::SorvelProcessingCore& core, int block)
        {
            if (block == 0)
            {
                core.setParameterValue ("normalizationType", 1.0f);
                core.setParameterValue ("targetLoudness", -12.0f);
                core.setParameterValue ("sourcePeak", 0.5f);
            }
            else if (block == 6)
            {
                core.setParameterValue ("targetLoudness", -3.0f);
            }
        };

        beginTest ("Gain core: in place and through the scratch buffer give the same samples");
        {
            const Case cases[] = {
                { "steady gain, stereo", 2, 2, 0, steadyGain },
                { "gliding gain, 6 channels", 6, 6, 0, movingGain },
                { "gliding gain, 2 of 6 channels configured", 6, 2, 0, movingGain },
                { "gliding gain, 2 configured replicated to 5 of 8", 8, 2, 5, movingGain },
                { "steady gain, 64 channels", 64, 64, 0, steadyGain },
            };

            for (auto& c : cases)
                expectSameSamples<SorvelNodes::SorvelGainProcessingCore> (c);
        }

        beginTest ("Normalisation core: in place and through the scratch buffer give the same samples");
        {
            const Case cases[] = {
                { "peak normalisation, stereo", 2, 2, 0, peakNormalisation },
                { "peak normalisation, 1 configured replicated to 3 of 4", 4, 1, 3, peakNormalisation },
            };

            for (auto& c : cases)
                expectSameSamples<SorvelNodes::SorvelNormalizationProcessingCore> (c);
        }
    }
};

static DelegatingCoreInPlaceTests delegatingCoreInPlaceTests;

} // namespace sorvel::tests
