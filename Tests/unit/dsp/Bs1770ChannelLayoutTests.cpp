#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/dsp/Bs1770ChannelLayout.h>
#include <sorvel_core/dsp/StreamingLoudnessAdapter.h>

#include <cmath>

namespace sorvel::tests
{
using sorvel::dsp::Bs1770ChannelLayout;
using sorvel::dsp::LoudnessMeter;
using sorvel::dsp::StreamingLoudnessAdapter;

namespace
{
/** Every channel carries its own tone (channel c: 200 + 137·c Hz at
    0.3 + 0.05·c), seconds 2, 5, 8 … 26 dB quieter; so a measured LFE
    would change the reading. */
juce::AudioBuffer<float> bs1770MultiTone (double fs, int n, int channels)
{
    juce::AudioBuffer<float> b (channels, n);
    const int wholeRate = (int) fs;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            float v = (float) std::sin (2.0 * juce::MathConstants<double>::pi * (200.0 + 137.0 * c) * i / fs) * (0.3f + 0.05f * (float) c);
            if ((i / wholeRate) % 3 == 2)
                v *= 0.05f;
            b.setSample (c, i, v);
        }
    return b;
}

float bs1770BlockFedAdapter (double fs, const juce::AudioBuffer<float>& programme, const juce::AudioChannelSet& set)
{
    StreamingLoudnessAdapter adapter;
    adapter.prepare (fs, set);
    adapter.reset();
    for (int start = 0; start < programme.getNumSamples(); start += 512)
    {
        const int n = juce::jmin (512, programme.getNumSamples() - start);
        juce::AudioBuffer<float> block (programme.getNumChannels(), n);
        for (int c = 0; c < programme.getNumChannels(); ++c)
            block.copyFrom (c, 0, programme, c, start, n);
        adapter.process (block);
    }
    return adapter.getIntegratedLoudness();
}

/** The oracle: the kept channels, pre-scaled by hand, into a bare meter in one block. */
float bs1770Reference (double fs, const juce::AudioBuffer<float>& programme, const std::vector<int>& kept, const std::vector<float>& scale)
{
    juce::AudioBuffer<float> picked ((int) kept.size(), programme.getNumSamples());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        picked.copyFrom ((int) i, 0, programme, kept[i], 0, programme.getNumSamples());
        picked.applyGain ((int) i, 0, programme.getNumSamples(), scale[i]);
    }
    LoudnessMeter meter;
    meter.prepareToPlay (fs, (int) kept.size(), 8192, 10);
    meter.reset();
    meter.processBlock (picked);
    return meter.getIntegratedLoudness();
}
} // namespace

class Bs1770ChannelLayoutTests : public SorvelUnitTest
{
public:
    Bs1770ChannelLayoutTests() : SorvelUnitTest ("Bs1770ChannelLayout", "DSP/Streaming") {}

    void runTest() override
    {
        beginTest ("layout table: LFE dropped, surrounds at meter positions 3 and 4, back pair sqrt(1.41)");
        {
            const float r = std::sqrt (1.41f);
            struct Row { int count; std::vector<int> kept; std::vector<float> gains; bool canonical; };
            const std::vector<Row> rows {
                { 1, { 0 }, { 1.0f }, true },
                { 2, { 0, 1 }, { 1.0f, 1.0f }, true },
                { 6, { 0, 1, 2, 4, 5 }, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, true },
                { 8, { 0, 1, 2, 4, 5, 6, 7 }, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, r, r }, true },
                { 4, { 0, 1, 2, 3 }, { 1.0f, 1.0f, 1.0f, 1.0f }, false },
                { 9, { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, std::vector<float> (9, 1.0f), false },
                { 0, {}, {}, false },
                { -3, {}, {}, false },
            };
            for (const auto& row : rows)
            {
                const Bs1770ChannelLayout layout (row.count);
                const juce::String label = juce::String (row.count) + " channels";
                expect (layout.channels == row.kept, label + ": kept channels");
                expectEquals ((int) layout.gains.size(), (int) row.gains.size(), label);
                for (size_t k = 0; k < juce::jmin (layout.gains.size(), row.gains.size()); ++k)
                    expect (std::abs (layout.gains[k] - row.gains[k]) < 1.0e-6f, label + ": gain " + juce::String ((int) k));
                expect (Bs1770ChannelLayout::hasCanonicalLayout (row.count) == row.canonical, label + ": canonical");
            }
            expect (std::abs (r - 1.1874342f) < 1.0e-6f);
        }
    }
};

class StreamingLoudnessAdapterSurroundTests : public SorvelUnitTest
{
public:
    StreamingLoudnessAdapterSurroundTests() : SorvelUnitTest ("StreamingLoudnessAdapterSurround", "DSP/Streaming") {}

    void runTest() override
    {
        const double fs = 48000.0;
        for (auto [name, set] : { std::pair { juce::String ("5.1"), juce::AudioChannelSet::create5point1() },
                                  std::pair { juce::String ("7.1"), juce::AudioChannelSet::create7point1() } })
        {
            beginTest (name + " adapter equals the hand-built pre-scaled reference and differs from the naive path");
            const int n = set.size();
            const auto programme = bs1770MultiTone (fs, 6 * 48000, n);
            const Bs1770ChannelLayout layout (n);
            const float adapter = bs1770BlockFedAdapter (fs, programme, set);
            const float reference = bs1770Reference (fs, programme, layout.channels, layout.gains);

            LoudnessMeter bare;
            bare.prepareToPlay (fs, n, 8192, 10);
            bare.processBlock (programme);

            expect (adapter == reference, name + " adapter=" + juce::String (adapter) + " ref=" + juce::String (reference));
            expectGreaterThan (std::abs (adapter - bare.getIntegratedLoudness()), 0.05f, name + " LFE must not be measured");
        }

        beginTest ("5.1 single-channel sines: centre -26 LUFS, Ls 1.49 LU louder, LFE gated away");
        {
            auto singleChannel = [fs] (int channel)
            {
                juce::AudioBuffer<float> b (6, 6 * 48000);
                b.clear();
                const float a = std::pow (10.0f, -1.15f);
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (channel, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / fs) * a);
                return bs1770BlockFedAdapter (fs, b, juce::AudioChannelSet::create5point1());
            };
            const float c = singleChannel (2), ls = singleChannel (4), rs = singleChannel (5), lfe = singleChannel (3);
            expectWithinAbsoluteError (c, -26.01f, 0.3f);
            expectWithinAbsoluteError (ls - c, 1.4913f, 0.05f, "Ls weighted 1.41");
            expectWithinAbsoluteError (rs - c, 1.4913f, 0.05f, "Rs weighted 1.41 too");
            expectLessOrEqual (lfe, -70.0f, "LFE-only programme gates to the floor");
        }

        beginTest ("stereo by count and by channel set are one path");
        {
            const auto programme = bs1770MultiTone (fs, 6 * 48000, 2);
            StreamingLoudnessAdapter byCount;
            byCount.prepare (fs, 2);
            for (int start = 0; start < programme.getNumSamples(); start += 512)
            {
                juce::AudioBuffer<float> block (2, juce::jmin (512, programme.getNumSamples() - start));
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, programme, ch, start, block.getNumSamples());
                byCount.process (block);
            }
            expect (byCount.getIntegratedLoudness() == bs1770BlockFedAdapter (fs, programme, juce::AudioChannelSet::stereo()));
        }
    }
};

static Bs1770ChannelLayoutTests bs1770ChannelLayoutTests;
static StreamingLoudnessAdapterSurroundTests streamingLoudnessAdapterSurroundTests;

} // namespace sorvel::tests
