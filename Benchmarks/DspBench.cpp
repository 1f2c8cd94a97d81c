// Speed of the effect cores: each core over 60 s of stereo 48 kHz noise in
// 512-sample blocks, then the reference chain. It prints and never asserts:
// the figures depend on the machine, so nothing here can pass or fail.

#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/pitch/SorvelPitchShiftProcessingCore.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/pitch/SorvelPitchShiftNode.h>
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/delay/SorvelDelayProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/tilt/SorvelTiltEQProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationProcessingCore.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;
constexpr int benchChannels = 2;
constexpr int benchSeconds = 60;

using CoreList = std::vector<std::shared_ptr<SorvelNodes::SorvelProcessingCore>>;

/** Seconds of wall time to run every core in order over the whole noise. */
double timeChain (const CoreList& cores, const juce::AudioBuffer<float>& noise)
{
    for (auto& core : cores)
    {
        core->prepareProcessing (benchRate, benchBlock);
        core->setNumChannels (benchChannels);
    }

    juce::AudioBuffer<float> block (benchChannels, benchBlock);
    const int total = noise.getNumSamples();
    const auto start = std::chrono::steady_clock::now();

    for (int pos = 0; pos + benchBlock <= total; pos += benchBlock)
    {
        for (int c = 0; c < benchChannels; ++c)
            block.copyFrom (c, 0, noise, c, pos, benchBlock);

        const auto view = audioengine::buffer::toView (block);
        for (auto& core : cores)
            core->processBuffer (view);
    }

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void printLine (const juce::String& label, double seconds)
{
    const double samples = benchRate * benchSeconds;
    std::printf ("%s: %.0f samples/s, %.1fx real time\n", label.toRawUTF8(), samples / seconds, benchSeconds / seconds);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::Random random (2024);
    juce::AudioBuffer<float> noise (benchChannels, (int) benchRate * benchSeconds);
    for (int c = 0; c < benchChannels; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    const CoreList singles[] = {
        { std::make_shared<SorvelNodes::SorvelCompressorProcessingCore> (1) },
        { std::make_shared<SorvelNodes::SorvelParametricEQProcessingCore> (2) },
        { std::make_shared<SorvelNodes::SorvelFilterProcessingCore> (3) },
        { std::make_shared<SorvelNodes::SorvelGateProcessingCore> (8, -40.0f) },
        { std::make_shared<SorvelNodes::SorvelExpanderProcessingCore> (9, -20.0f) },
        { std::make_shared<SorvelNodes::SorvelAlgorithmicReverbProcessingCore> (8) },
        { std::make_shared<SorvelNodes::SorvelDelayProcessingCore> (7) },
        { [] { auto c = std::make_shared<SorvelNodes::SorvelTiltEQProcessingCore> (8); c->setParameterValue ("tilt", 6.0f); return c; }() },
        { std::make_shared<SorvelNodes::SorvelBandSplitterProcessingCore> (9) },
        { std::make_shared<SorvelNodes::SorvelDistortionProcessingCore> (8) },
        { std::make_shared<SorvelNodes::SorvelLimiterProcessingCore> (9) },
    };

    for (auto& list : singles)
        printLine (list.front()->getName(), timeChain (list, noise));

    // The pitch core runs the bridge's node, as a render graph gives it one.
    auto pitch = std::make_shared<SorvelNodes::SorvelPitchShiftProcessingCore> (10);
    pitch->setDelegateNode (std::make_shared<SorvelNodes::SorvelPitchShiftNode> (10));
    pitch->setParameterValue ("pitchShift", 7.0f);
    printLine (pitch->getName(), timeChain ({ pitch }, noise));
    // The convolution reverb with a 2 s stereo IR (decaying noise).
    {
        juce::AudioBuffer<float> ir (2, (int) benchRate * 2);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (c, i, std::exp (-3.0f * (float) i / (float) ir.getNumSamples()) * (random.nextFloat() * 2.0f - 1.0f));

        SorvelNodes::SorvelConvolutionReverbNode source (8);
        source.loadImpulseResponse (ir, benchRate);
        auto convolution = std::make_shared<SorvelNodes::SorvelConvolutionReverbProcessingCore> (8);
        convolution->adoptNodeState (source);
        printLine ("ConvolutionReverb (2 s stereo IR)", timeChain ({ convolution }, noise));
    }

    // Gain → ParametricEQ (band 1 high-pass 80 Hz, three bells) → Compressor → Normalization.
    auto eq = std::make_shared<SorvelNodes::SorvelParametricEQProcessingCore> (5);
    const float bellFrequencies[] = { 250.0f, 1000.0f, 4000.0f };
    for (int b = 0; b < 3; ++b)
    {
        const auto n = juce::String (b + 2);
        eq->setParameterValue ("enable" + n, 1.0f);
        eq->setParameterValue ("type" + n, 0.0f);
        eq->setParameterValue ("freq" + n, bellFrequencies[b]);
        eq->setParameterValue ("gain" + n, b == 1 ? -3.0f : 3.0f);
    }

    const CoreList chain { std::make_shared<SorvelNodes::SorvelGainProcessingCore> (4, -3.0f), eq,
                           std::make_shared<SorvelNodes::SorvelCompressorProcessingCore> (6),
                           std::make_shared<SorvelNodes::SorvelNormalizationProcessingCore> (7) };

    printLine ("chain: Gain -> ParametricEQ -> Compressor -> Normalization", timeChain (chain, noise));
    return 0;
}
