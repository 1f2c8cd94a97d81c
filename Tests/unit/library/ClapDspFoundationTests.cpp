#include "TestHelpers/SorvelUnitTest.h"
#include "ClapTableFixtures.h"
#include <sorvel_core/library/ClapLabelRanking.h>
#include <sorvel_core/library/ClapLabelTable.h>
#include <sorvel_core/library/ClapLogMel.h>
#include <algorithm>
#include <cmath>

namespace sorvel::tests
{
using namespace sorvel::library;

namespace
{
bool clapAllFinite (const std::vector<float>& values)
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}

/** The noise signal of the reference: an LCG from 12345, bits 8..23 scaled to ±0.3. */
std::vector<float> clapReferenceNoise()
{
    std::vector<float> noise (48000);
    juce::uint32 state = 12345;
    for (auto& s : noise)
    {
        state = state * 1664525u + 1013904223u;
        s = ((float) ((state >> 8) & 0xffff) * (1.0f / 65536.0f) * 2.0f - 1.0f) * 0.3f;
    }
    return noise;
}

/** Reference log-mel of the noise signal (dB) from the reference feature
    extractor, frames 0, 25, ..., 1000 at bands 0, 8, ..., 56. Frames with the
    same remainder modulo 100 share a row (the one-second input repeats);
    frames 0 and 1000 have their own (the reflected edges). */
const float kClapReferenceRows[6][8] = {
    { -8.8587f, -3.9666f, -19.6935f, -11.9443f, -8.0595f, -5.9138f, -13.1930f, -7.6306f },   // frame 0
    { -9.5996f, -4.4688f, -10.2918f, -4.7249f, -3.2976f, -5.5451f, -6.3358f, -4.2488f },     // 25 mod 100
    { -5.0181f, -10.8760f, -2.0868f, -9.0041f, -2.0853f, -7.6796f, -7.8813f, -4.5676f },     // 50 mod 100
    { -6.8156f, -12.5812f, -12.0484f, -5.8774f, -4.4775f, -6.3952f, -5.1744f, -7.0219f },    // 75 mod 100
    { -8.6711f, -3.0260f, -12.7302f, -9.4875f, -10.5819f, -2.5260f, -4.6454f, -7.0102f },    // 0 mod 100
    { -6.6713f, -8.2289f, -8.9412f, -8.3470f, -14.1325f, -1.8368f, -4.4810f, -6.6490f }      // frame 1000
};

const float* clapReferenceRow (int frame)
{
    if (frame == 0)    return kClapReferenceRows[0];
    if (frame == 1000) return kClapReferenceRows[5];
    switch (frame % 100)
    {
        case 25: return kClapReferenceRows[1];
        case 50: return kClapReferenceRows[2];
        case 75: return kClapReferenceRows[3];
        default: return kClapReferenceRows[4];
    }
}
} // namespace

class ClapDspFoundationTests : public SorvelUnitTest
{
public:
    ClapDspFoundationTests() : SorvelUnitTest ("ClapDspFoundation", "Library") {}

    void runTest() override
    {
        runFilterbankTest();
        runSilenceAndHostileInputTest();
        runReferenceMatchTest();
        runRankingTest();
        runLabelTableTest();
    }

private:
    void runFilterbankTest()
    {
        beginTest ("Slaney mel scale and filterbank: round trip, 64 non-empty area-normalised filters");
        expectWithinAbsoluteError (hz_to_mel (1000.0), 15.0, 1e-9);
        expectWithinAbsoluteError (mel_to_hz (15.0), 1000.0, 1e-6);
        for (double f : { 50.0, 440.0, 1000.0, 14000.0 })
            expectWithinAbsoluteError (mel_to_hz (hz_to_mel (f)), f, f * 1e-6);

        const auto& bank = slaneyMelFilterbank();
        expectEquals ((int) bank.size(), 64 * 513);
        expect (clapAllFinite (bank) && std::all_of (bank.begin(), bank.end(), [] (float w) { return w >= 0.0f; }), "finite, non-negative");
        float peakLow = 0.0f, peakHigh = 0.0f;
        int emptyBands = 0;
        for (int b = 0; b < 64; ++b)
        {
            const auto first = bank.begin() + b * 513;
            const float peak = *std::max_element (first, first + 513);
            emptyBands += peak > 0.0f ? 0 : 1;
            if (b == 0)  peakLow = peak;
            if (b == 63) peakHigh = peak;
        }
        expectEquals (emptyBands, 0);
        expect (peakLow > peakHigh, "area normalisation: the narrow low filter peaks higher");
        // Band 0 spans 50..~158 Hz: only bins 2 (93.75 Hz) and 3 (140.625 Hz) fall inside.
        expectWithinAbsoluteError (bank[2], 0.015012f, 1e-5f);
        expectWithinAbsoluteError (bank[3], 0.0059515f, 1e-6f);
        expectEquals (bank[1] + bank[4], 0.0f);
    }

    void runSilenceAndHostileInputTest()
    {
        beginTest ("computeClapLogMel: silence and null give -100 dB everywhere; NaN, infinities and 1e18 stay finite");
        const std::vector<float> silence (2000, 0.0f);
        for (auto* input : { silence.data(), (const float*) nullptr })
        {
            const auto mel = computeClapLogMel (input, input == nullptr ? 0 : (int) silence.size());
            expect (mel.numFrames == 1001 && mel.numMels == 64 && mel.data.size() == 64064, "shape 1001 x 64");
            expect (std::all_of (mel.data.begin(), mel.data.end(), [] (float v) { return std::abs (v + 100.0f) < 0.001f; }),
                    "every value on the -100 dB floor");
        }

        std::vector<float> hostile (48000, 0.1f);
        hostile[100] = std::numeric_limits<float>::quiet_NaN();
        hostile[2000] = std::numeric_limits<float>::infinity();
        hostile[5000] = -std::numeric_limits<float>::infinity();
        const auto nonFinite = computeClapLogMel (hostile.data(), (int) hostile.size());
        expect (clapAllFinite (nonFinite.data), "NaN and infinite samples give a finite log-mel");
        expect (nonFinite.data[(size_t) (500 * 64)] > -100.0f, "the finite samples still carry energy");

        const std::vector<float> huge (48000, 1e18f);
        expect (clapAllFinite (computeClapLogMel (huge.data(), (int) huge.size()).data), "1e18 input gives a finite log-mel");
    }

    void runReferenceMatchTest()
    {
        beginTest ("computeClapLogMel: the noise signal matches the reference extractor (mean < 0.30 dB, max < 3.00 dB over 328 points)");
        const auto noise = clapReferenceNoise();
        const auto mel = computeClapLogMel (noise.data(), (int) noise.size());
        expect (mel.numFrames == 1001 && mel.numMels == 64 && mel.data.size() == 64064, "shape");
        if (mel.data.size() != 64064)
            return;

        double sum = 0.0, worst = 0.0;
        int points = 0;
        for (int frame = 0; frame <= 1000; frame += 25)
        {
            const float* row = clapReferenceRow (frame);
            for (int i = 0; i < 8; ++i)
            {
                const double d = std::abs ((double) mel.data[(size_t) (frame * 64 + i * 8)] - (double) row[i]);
                sum += std::isnan (d) ? 1e9 : d;
                worst = juce::jmax (worst, std::isnan (d) ? 1e9 : d);
                ++points;
            }
        }
        expectEquals (points, 328);
        const double meanAbs = sum / points;
        logMessage ("log-mel vs reference: meanAbs=" + juce::String (meanAbs, 4) + " dB, maxAbs=" + juce::String (worst, 4) + " dB");
        expect (meanAbs < 0.30, "mean abs diff < 0.30 dB (got " + juce::String (meanAbs, 4) + ")");
        expect (worst < 3.00, "max abs diff < 3.00 dB (got " + juce::String (worst, 4) + ")");

        const auto [lo, hi] = std::minmax_element (mel.data.begin(), mel.data.end());
        double total = 0.0;
        for (float v : mel.data)
            total += v;
        expect (std::abs (*lo - -26.2809f) < 2.0f && std::abs (*hi - 2.8121f) < 2.0f, "global min and max within 2 dB");
        expect (std::abs ((float) (total / 64064.0) - -7.1235f) < 0.3f, "global mean within 0.3 dB");
    }

    void runRankingTest()
    {
        beginTest ("cosineRankTopK: order, floor, K, non-finite scores; the descriptor floor keeps every label at or above 0.30");
        const juce::StringArray labels { "colinear", "orthogonal", "anti", "diagonal" };
        const std::vector<float> rows { 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0.70710677f, 0.70710677f, 0, 0 };
        const float audio[] = { 1, 0, 0, 0 };

        const auto all = cosineRankTopK (audio, 4, rows.data(), labels, 4, 10, -2.0f);
        juce::StringArray order;
        for (auto& r : all)
            order.add (r.label);
        expect (order == juce::StringArray { "colinear", "diagonal", "orthogonal", "anti" }, order.joinIntoString (","));
        if (all.size() == 4)
        {
            expectWithinAbsoluteError (all[1].score, 0.70710677f, 1e-5f);
            expectWithinAbsoluteError (all[3].score, -1.0f, 1e-5f);
        }
        expectEquals ((int) cosineRankTopK (audio, 4, rows.data(), labels, 4, 10, 0.5f).size(), 2);
        expectEquals ((int) cosineRankTopK (audio, 4, rows.data(), labels, 4, 1, -2.0f).size(), 1);
        expect (cosineRankTopK (audio, 4, rows.data(), labels, 4, 0, -2.0f).empty(), "K = 0");
        expect (cosineRankTopK (nullptr, 4, rows.data(), labels, 4, 4, -2.0f).empty(), "null embedding");
        expect (cosineRankTopK (audio, 4, rows.data(), labels, 3, 4, -2.0f).empty(), "mismatched dimensions");

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> mixed { 0.5f, 0.5f, 0.5f, 0.5f, nan, 0.5f, 0.5f, 0.5f };
        const float half[] = { 0.5f, 0.5f, 0.5f, 0.5f };
        const auto finiteOnly = cosineRankTopK (half, 4, mixed.data(), { "GoodA", "NaNB" }, 4, 2, 0.0f);
        expect (finiteOnly.size() == 1 && finiteOnly[0].label == "GoodA", "a NaN label sinks below any finite floor");
        const float allNan[] = { nan, nan, nan, nan };
        expect (cosineRankTopK (allNan, 4, mixed.data(), { "GoodA", "NaNB" }, 4, 2, 0.0f).empty(), "an all-NaN embedding ranks nothing");

        const auto row = [] (float c) { return std::vector<float> { c, std::sqrt (1.0f - c * c), 0.0f, 0.0f }; };
        std::vector<float> descriptorRows;
        for (float c : { 1.0f, 0.5f, 0.4f, 0.2f })
            for (float v : row (c))
                descriptorRows.push_back (v);
        const auto table = readClapLabelTable (library::makeClapLabelTable (1, 1, 4, { "metallic", "rumbling", "harmonic", "soft" }, descriptorRows));
        const auto descriptors = cosineRankTopK (audio, 4, table.vectors.data(), table.labels, table.dim, kClapDescriptorMaxN, kClapDescriptorFloor);
        juce::StringArray kept;
        for (auto& d : descriptors)
            kept.add (d.label);
        expect (kept == juce::StringArray { "metallic", "rumbling", "harmonic" }, kept.joinIntoString (","));
        const float away[] = { 0, 0, 1, 0 };
        expect (cosineRankTopK (away, 4, table.vectors.data(), table.labels, table.dim, kClapDescriptorMaxN, kClapDescriptorFloor).empty(),
                "all below the floor -> nothing");
    }

    void runLabelTableTest()
    {
        beginTest ("readClapLabelTable: valid tables, the baker's bytes, and hostile blocks that are refused before any allocation");
        const auto valid = library::makeClapLabelTable (1, 7, 4, { "explosion", "footsteps" }, { 1, 0, 0, 0, 0, 0, 1, 0 });
        expectEquals ((int) valid.getSize(), 78);
        const auto t = readClapLabelTable (valid);
        expect (t.valid && t.formatVersion == 1 && t.vocabVersion == 7 && t.dim == 4, "header");
        expect (t.labels == juce::StringArray { "explosion", "footsteps" } && t.vectors.size() == 8 && t.vectors[6] == 1.0f, "body");

        const auto baker = readClapLabelTable (library::bakerClapLabelTable());
        expect (baker.valid && baker.vocabVersion == 7 && baker.dim == 4, "baker table parses");
        expect (baker.labels == juce::StringArray { "WEAPGun", "AMB", "FOOTStep" }, "labels verbatim, exact case");
        expect (baker.vectors == std::vector<float> { 1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f }, "floats exact");

        const auto damaged = [&valid] (size_t at, juce::uint32 value)
        {
            auto copy = valid;
            for (int i = 0; i < 4; ++i)
                static_cast<juce::uint8*> (copy.getData())[at + (size_t) i] = (juce::uint8) (value >> (8 * i));
            return copy;
        };
        juce::MemoryBlock header20 (valid.getData(), 20);
        static_cast<juce::uint8*> (header20.getData())[12] = 0xff; // numLabels 2147483647
        static_cast<juce::uint8*> (header20.getData())[13] = 0xff;
        static_cast<juce::uint8*> (header20.getData())[14] = 0xff;
        static_cast<juce::uint8*> (header20.getData())[15] = 0x7f;
        static_cast<juce::uint8*> (header20.getData())[16] = 1;

        const std::vector<std::pair<const char*, juce::MemoryBlock>> hostile {
            { "truncated by 4 bytes", juce::MemoryBlock (valid.getData(), 74) },
            { "sub-header", juce::MemoryBlock (valid.getData(), 10) },
            { "empty", juce::MemoryBlock() },
            { "bad magic", damaged (0, 0x31424c58) },
            { "formatVersion 999", damaged (4, 999) },
            { "negative numLabels", damaged (12, 0xffffffff) },
            { "labels without a dimension", damaged (16, 0) },
            { "label length beyond the block", damaged (20, 0x40000000) },
            { "20-byte header claiming 2147483647 labels", header20 },
        };
        for (auto& [name, bytes] : hostile)
        {
            const auto r = readClapLabelTable (bytes);
            expect (! r.valid && r.labels.isEmpty() && r.vectors.empty() && r.dim == 0, name);
        }
        expect (! readClapLabelTable (nullptr, 100).valid, "null data");
    }
};

static ClapDspFoundationTests clapDspFoundationTests;

} // namespace sorvel::tests
