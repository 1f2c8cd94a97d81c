#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/ChannelConversion.h>
#include <sorvel_core/dsp/SparseMatrix.h>

namespace sorvel::tests
{

namespace
{
/** Sample 0 of every destination channel after convertChannels of a source
    whose sample 0 holds values (one per source channel). */
std::vector<float> channelConvertFirstSamples (const std::vector<float>& values, int destinationChannels)
{
    juce::AudioBuffer<float> source ((int) values.size(), 512), destination (destinationChannels, 512);
    source.clear();
    destination.clear();
    for (size_t c = 0; c < values.size(); ++c)
        source.setSample ((int) c, 0, values[c]);
    sorvel::dsp::convertChannels (source, destination, (int) sorvel::dsp::MonoDownmixMode::EqualPower);
    std::vector<float> out;
    for (int c = 0; c < destinationChannels; ++c)
        out.push_back (destination.getSample (c, 0));
    return out;
}

/** Sample 0 of every output of the default conversion matrix for an impulse in one input. */
std::vector<float> channelConvertMatrixImpulse (int inputs, int outputs, int impulseChannel)
{
    SorvelDSP::MatrixConverter converter;
    converter.setMatrix (SorvelDSP::SparseMatrix::createConversion (inputs, outputs, (int) sorvel::dsp::MonoDownmixMode::EqualPower));
    juce::AudioBuffer<float> in (inputs, 64), out (outputs, 64);
    in.clear();
    out.clear();
    in.setSample (impulseChannel, 0, 1.0f);
    converter.process (in, out, 64);
    std::vector<float> result;
    for (int c = 0; c < outputs; ++c)
        result.push_back (out.getSample (c, 0));
    return result;
}
} // namespace

class ChannelConvertDownmixTests : public SorvelUnitTest
{
public:
    ChannelConvertDownmixTests() : SorvelUnitTest ("Channel Convert Downmix", "DSP/Channels") {}

    void runTest() override
    {
        struct Case { const char* title; std::vector<float> source; int destination; std::vector<float> expected; };
        // All-ones sources give exactly 1 per output when every contributing
        // channel is present and its gains sum to 1.
        const std::vector<Case> cases {
            { "Mono -> Stereo upmix", { 1.0f }, 2, { 1.0f, 1.0f } },
            { "Stereo -> Mono downmix", { 1.0f, 1.0f }, 1, { 1.0f } },
            { "5.1 -> Stereo downmix", std::vector<float> (6, 1.0f), 2, { 1.0f, 1.0f } },
            { "7.1 -> Stereo downmix keeps the back pair", { 1, 1, 1, 0, 1, 1, 2, 2 }, 2, { 1.1715728f, 1.1715728f } },
            { "6.1 -> Stereo downmix keeps the rear surround", std::vector<float> (7, 1.0f), 2, { 1.0f, 1.0f } },
            { "Quad -> Stereo downmix", std::vector<float> (4, 1.0f), 2, { 1.0f, 1.0f } },
            { "LCR -> Stereo downmix", std::vector<float> (3, 1.0f), 2, { 1.0f, 1.0f } },
            { "5.1 LFE is dropped from the stereo fold-down", { 0, 0, 0, 1, 0, 0 }, 2, { 0.0f, 0.0f } },
            { "Mono -> 5.1 feeds the LFE at 0.1", { 1.0f }, 6, { 1, 1, 1, 0.1f, 1, 1 } },
        };
        for (const auto& c : cases)
        {
            beginTest (c.title);
            const auto got = channelConvertFirstSamples (c.source, c.destination);
            for (size_t k = 0; k < c.expected.size(); ++k)
                expectWithinAbsoluteError (got[k], c.expected[k], 0.01f, juce::String (c.title) + " channel " + juce::String ((int) k));
        }

        beginTest ("7.1 fold-down is not the 5.1 path");
        {
            const auto got = channelConvertFirstSamples ({ 1, 1, 1, 0, 1, 1, 2, 2 }, 2);
            expect (std::abs (got[0] - 0.8284271f) > 0.1f, "7.1 downmix must not drop Lb/Rb");
        }
    }
};

class ChannelConvertCoefficientTests : public SorvelUnitTest
{
public:
    ChannelConvertCoefficientTests() : SorvelUnitTest ("Channel Convert Coefficient Verification", "DSP/Channels") {}

    void runTest() override
    {
        const float a = 0.41421354f, b = 0.2928932f, f = 0.5857864f;
        const float e1 = 0.34314573f, e2 = 0.24264067f, e3 = 0.17157286f;
        struct Case { int inputs, outputs, impulse; std::vector<float> expected; };
        const std::vector<Case> cases {
            { 2, 1, 0, { 0.5f } }, { 2, 1, 1, { 0.5f } },
            { 6, 2, 0, { a, 0 } }, { 6, 2, 1, { 0, a } }, { 6, 2, 2, { b, b } }, { 6, 2, 3, { 0, 0 } }, { 6, 2, 4, { b, 0 } }, { 6, 2, 5, { 0, b } },
            { 4, 2, 0, { f, 0 } }, { 4, 2, 1, { 0, f } }, { 4, 2, 2, { a, 0 } }, { 4, 2, 3, { 0, a } },
            { 8, 2, 0, { e1, 0 } }, { 8, 2, 1, { 0, e1 } }, { 8, 2, 2, { e2, e2 } }, { 8, 2, 3, { 0, 0 } },
            { 8, 2, 4, { e2, 0 } }, { 8, 2, 5, { 0, e2 } }, { 8, 2, 6, { e3, 0 } }, { 8, 2, 7, { 0, e3 } },
            { 1, 2, 0, { 1, 1 } }, { 2, 4, 0, { 1, 0, 1, 0 } }, { 2, 4, 1, { 0, 1, 0, 1 } },
            { 2, 2, 0, { 1, 0 } }, { 2, 2, 1, { 0, 1 } },
        };

        beginTest ("every gain of the standard conversions, one input at a time, on both converters");
        for (const auto& c : cases)
        {
            const juce::String label = juce::String (c.inputs) + " -> " + juce::String (c.outputs) + " impulse in " + juce::String (c.impulse);
            const auto matrix = channelConvertMatrixImpulse (c.inputs, c.outputs, c.impulse);
            std::vector<float> source ((size_t) c.inputs, 0.0f);
            source[(size_t) c.impulse] = 1.0f;
            const auto direct = channelConvertFirstSamples (source, c.outputs);
            for (size_t k = 0; k < c.expected.size(); ++k)
            {
                expectWithinAbsoluteError (matrix[k], c.expected[k], 1.0e-4f, "matrix " + label + " out " + juce::String ((int) k));
                expectWithinAbsoluteError (direct[k], c.expected[k], 1.0e-4f, "direct " + label + " out " + juce::String ((int) k));
            }
        }

        beginTest ("downmix to mono takes 1/N of each input");
        for (int n : { 4, 6, 8 })
            for (int c = 0; c < n; ++c)
                expectWithinAbsoluteError (channelConvertMatrixImpulse (n, 1, c)[0], 1.0f / (float) n, 1.0e-4f);

        beginTest ("Stereo -> M/S -> Stereo round trip");
        {
            SorvelDSP::SparseMatrix encode, decode;
            encode.setCells ({ { 0, 0, 0.5f }, { 1, 0, 0.5f }, { 0, 1, 0.5f }, { 1, 1, -0.5f } });
            decode.setCells ({ { 0, 0, 1.0f }, { 1, 0, 1.0f }, { 0, 1, 1.0f }, { 1, 1, -1.0f } });
            SorvelDSP::MatrixConverter encoder, decoder;
            encoder.setMatrix (encode);
            decoder.setMatrix (decode);
            juce::AudioBuffer<float> in (2, 64), mid (2, 64), out (2, 64);
            juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.8f, 64);
            juce::FloatVectorOperations::fill (in.getWritePointer (1), 0.3f, 64);
            mid.clear();
            out.clear();
            encoder.process (in, mid, 64);
            expectWithinAbsoluteError (mid.getSample (0, 0), 0.55f, 1.0e-4f, "M = (L+R)*0.5");
            expectWithinAbsoluteError (mid.getSample (1, 0), 0.25f, 1.0e-4f, "S = (L-R)*0.5");
            decoder.process (mid, out, 64);
            for (int i = 0; i < 64; ++i)
            {
                expectWithinAbsoluteError (out.getSample (0, i), 0.8f, 1.0e-4f);
                expectWithinAbsoluteError (out.getSample (1, i), 0.3f, 1.0e-4f);
            }
        }
    }
};

static ChannelConvertDownmixTests channelConvertDownmixTests;
static ChannelConvertCoefficientTests channelConvertCoefficientTests;

} // namespace sorvel::tests
