// The distortion core's forwarding: the older "type" id, choice indexes
// rounded half to even and limited, the DC switch threshold, the channel
// limit, and a block through the core.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionProcessingCore.h>

#include <cmath>

namespace sorvel::tests
{
using SorvelNodes::SorvelDistortionProcessingCore;

class DistortionProcessingCoreTests : public SorvelUnitTest
{
public:
    DistortionProcessingCoreTests() : SorvelUnitTest ("Distortion ProcessingCore Basic", "DSP/ProcessingCore") {}

    void runTest() override
    {
        beginTest ("Choice values reach the node rounded half to even and limited");
        {
            SorvelDistortionProcessingCore core (7);
            expect (core.prepareProcessing (48000.0, 512));
            auto* node = core.getDelegateNode();
            expect (node != nullptr);
            if (node == nullptr)
                return;

            struct Case { const char* id; float value; int mode; int quality; };
            const Case cases[] = {
                { "type", 3.4f, 3, -1 }, { "mode", 2.5f, 2, -1 }, { "mode", 3.5f, 4, -1 },
                { "mode", 9.0f, 5, -1 }, { "mode", -1.0f, 0, -1 }, { "oversamplingQuality", 7.0f, -1, 4 },
                { "oversamplingQuality", 1.5f, -1, 2 },
            };
            for (auto& c : cases)
            {
                core.setParameterValue (c.id, c.value);
                const auto what = juce::String (c.id) + " " + juce::String (c.value);
                if (c.mode >= 0)
                    expectEquals (node->getMode(), c.mode, what);
                if (c.quality >= 0)
                    expectEquals (node->getOversamplingQuality(), c.quality, what);
            }

            core.setParameterValue ("type", 1.0f);
            expectEquals (core.getParameterValue ("type"), core.getParameterValue ("mode"));
            expectEquals (core.getParameterValue ("mode"), 1.0f);

            core.setParameterValue ("dcBlockingEnabled", 0.49f);
            expect (! node->isDCBlockingEnabled());
            core.setParameterValue ("dcBlockingEnabled", 0.5f);
            expect (node->isDCBlockingEnabled());

            core.setParameterValue ("drive", 7.5f);
            expectEquals (node->getDrive(), 7.5f);
        }

        beginTest ("The core allows 36 channels and shapes a block within ±1");
        {
            SorvelDistortionProcessingCore core (8);
            core.setNumChannels (40);
            expectEquals (core.getConfiguredChannels(), 36);
            core.setNumChannels (2);
            expect (core.prepareProcessing (48000.0, 512));
            core.setParameterValue ("drive", 10.0f);

            juce::AudioBuffer<float> b (2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    b.setSample (c, i, 0.9f * std::sin (0.07f * (float) i));
            const auto before = b.getRMSLevel (0, 0, 512);
            core.processBuffer (audioengine::buffer::toView (b));
            expectLessOrEqual (b.getMagnitude (0, 512), 1.0f);
            expectNotEquals (b.getRMSLevel (0, 0, 512), before);
            expectEquals (core.getName(), juce::String ("Distortion"));
        }
    }
};

static DistortionProcessingCoreTests distortionProcessingCoreTests;

} // namespace sorvel::tests
