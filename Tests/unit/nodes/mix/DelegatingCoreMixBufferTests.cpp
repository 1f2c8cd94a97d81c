#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterProcessingCore.h>

#include <cmath>

namespace sorvel::tests
{

/** The delegating core's dry/wet path stays finite for blocks larger than
    prepared and for varying sizes; fully dry leaves an oversized block as it was. */
class DelegatingCoreMixBufferTests : public SorvelUnitTest
{
public:
    DelegatingCoreMixBufferTests() : SorvelUnitTest ("DelegatingCore Mix Buffer Sizing", "DSP/Mix") {}

    struct Case
    {
        const char* name;
        float mix;
        int warmUps;
        float value;
        std::vector<int> sizes;
    };

    static bool processAndCheck (SorvelNodes::SorvelFilterProcessingCore& core, int length, float value, juce::AudioBuffer<float>& out)
    {
        out.setSize (2, length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), value, length);
        core.processBuffer (audioengine::buffer::toView (out));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (out.getSample (c, i)))
                    return false;
        return true;
    }

    void runTest() override
    {
        const Case cases[] = {
            { "DelegatingCore: normal block size with partial mix",       0.5f, 3, 1.0f, { 512 } },
            { "DelegatingCore: oversized block with partial mix",         0.5f, 3, 1.0f, { 2048 } },
            { "DelegatingCore: varying block sizes remain stable",        0.5f, 3, 1.0f, { 512, 1024, 256, 2048, 64, 4096 } },
            { "DelegatingCore: fully wet oversized block",                1.0f, 0, 1.0f, { 4096 } },
            { "DelegatingCore: fully dry oversized block preserves input", 0.0f, 2, 0.8f, { 2048 } },
        };

        int id = 100;
        for (auto& c : cases)
        {
            beginTest (c.name);
            SorvelNodes::SorvelFilterProcessingCore core (id++);
            core.applyParameterIfFinite ("mix", c.mix);
            core.prepareProcessing (44100.0, 512);
            core.setNumChannels (2);

            juce::AudioBuffer<float> block;
            for (int w = 0; w < c.warmUps; ++w)
                processAndCheck (core, 512, c.value, block);

            for (int size : c.sizes)
                expect (processAndCheck (core, size, c.value, block), "DelegatingCore block size " + juce::String (size) + " must produce finite output");

            if (c.mix == 0.0f)
                for (int n = 0; n < 2048; ++n)
                    expectWithinAbsoluteError (block.getSample (0, n), 0.8f, 0.001f, "Dry DelegatingCore should preserve input at sample " + juce::String (n));
        }
    }
};

static DelegatingCoreMixBufferTests delegatingCoreMixBufferTests;

} // namespace sorvel::tests
