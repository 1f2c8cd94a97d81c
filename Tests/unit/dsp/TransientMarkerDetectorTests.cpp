#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"

#include "TestHelpers/TestSignalFiles.h"
#include <sorvel_core/dsp/TransientMarkerDetector.h>

#include <cmath>

namespace sorvel::tests
{
using sorvel::dsp::TransientMarkerDetector;

namespace
{
/** A 48 kHz 32-bit float WAV of the buffer, written straight through the framework. */
bool transientTestWriteWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    return writeBufferAsWav (file, buffer, 48000.0, 32);
}

/** Silence with bursts of a 1 kHz tone at 0.5 on the given channels. */
juce::AudioBuffer<float> transientTestBursts (int channels, int frames, const std::vector<std::pair<int, int>>& bursts, int onlyChannel = -1)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();
    for (auto [start, length] : bursts)
        for (int n = start; n < std::min (frames, start + length); ++n)
            for (int c = 0; c < channels; ++c)
                if (onlyChannel < 0 || c == onlyChannel)
                    buffer.setSample (c, n, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * n / 48000.0));
    return buffer;
}

juce::String transientTestJoin (const std::vector<juce::int64>& markers)
{
    juce::StringArray parts;
    for (auto m : markers)
        parts.add (juce::String (m));
    return parts.joinIntoString (",");
}
} // namespace

class TransientMarkerDetectorTests : public SorvelUnitTest
{
public:
    TransientMarkerDetectorTests() : SorvelUnitTest ("TransientMarkerDetector", "DSP/Markers") {}

    void runTest() override
    {
        settingsAndTiming();
        filesAndMarkers();
        failures();
    }

private:
    void settingsAndTiming()
    {
        beginTest ("sensitivity mapping, timing at 48 kHz and frame levels");
        struct Case { double s; float open, margin; };
        const Case cases[] = { { 0.0, -36.0f, 24.0f }, { 0.5, -45.0f, 12.0f }, { 1.0, -54.0f, 6.0f }, { 0.25, -40.5f, 18.0f },
                               { -1.0, -36.0f, 24.0f }, { 2.0, -54.0f, 6.0f }, { std::nan (""), -45.0f, 12.0f },
                               { INFINITY, -45.0f, 12.0f } };
        for (auto& c : cases)
        {
            const auto s = TransientMarkerDetector::Settings::fromSensitivity (c.s);
            expectWithinAbsoluteError (s.openThresholdDb, c.open, 1.0e-5f, "open threshold for " + juce::String (c.s));
            expectWithinAbsoluteError (s.adaptiveMarginDb, c.margin, 1.0e-5f, "margin for " + juce::String (c.s));
            expectEquals (s.mode, (int) TransientMarkerDetector::Mode::Adaptive);
            expectEquals (s.maxMarkers, 2000);
        }

        const auto t = TransientMarkerDetector::Timing::fromSettings ({}, 48000.0);
        expectEquals (juce::String (t.window) + "," + juce::String (t.hop) + "," + juce::String (t.preRoll) + "," + juce::String (t.rearm) + ","
                          + juce::String (t.minSpacing),
                      juce::String ("480,240,240,5760,4800"));
        TransientMarkerDetector::Settings spaced;
        spaced.minSpacingMs = 500.0f;
        spaced.windowMs = 0.0f;
        const auto limited = TransientMarkerDetector::Timing::fromSettings (spaced, 48000.0);
        expectEquals (limited.minSpacing, (juce::int64) 5760, "spacing never exceeds the re-arm time");
        expectEquals (limited.window, (juce::int64) 1, "a zero window is one sample");

        expectWithinAbsoluteError (sorvel::dsp::framePowerToDb (1.0 / 240.0), -23.802, 0.001);
        expectWithinAbsoluteError (sorvel::dsp::framePowerToDb (0.5 / 240.0), -26.812, 0.001);
        expectEquals (sorvel::dsp::framePowerToDb (0.0), -240.0);
        expectEquals (sorvel::dsp::framePowerToDb (std::nan ("")), -240.0);
    }

    void filesAndMarkers()
    {
        beginTest ("silence, a loud start, separate events, the cap, a hard-panned hit, block sizes");
        ScopedTestFolder folder ("TransientMarkerDetector");

        auto detect = [] (const juce::File& f, TransientMarkerDetector::Settings s = {}, int block = 65536)
        { return TransientMarkerDetector::detect (f, s, block); };

        const auto silence = folder.child ("silence.wav");
        expect (transientTestWriteWav (silence, transientTestBursts (2, 48000, {})));
        const auto quiet = detect (silence);
        expect (quiet.success, quiet.errorMessage);
        expect (quiet.markers.empty() && ! quiet.capped, "silence: no marker");
        expectEquals (quiet.sampleRate, 48000.0);

        const auto loudStart = folder.child ("loud-start.wav");
        expect (transientTestWriteWav (loudStart, transientTestBursts (2, 48000, { { 0, 4800 } })));
        expectEquals (transientTestJoin (detect (loudStart).markers), juce::String ("0"), "loud first 100 ms: marker at 0");

        // Twelve 20 ms bursts 300 ms apart, starting on hop boundaries: the
        // first frame reaching into a burst starts one hop before it, and
        // the marker sits one more pre-roll (240) before that.
        std::vector<std::pair<int, int>> bursts;
        juce::StringArray expected;
        for (int k = 0; k < 12; ++k)
        {
            bursts.push_back ({ 4800 + 14400 * k, 960 });
            expected.add (juce::String (4800 + 14400 * k - 480));
        }
        const auto events = folder.child ("events.wav");
        expect (transientTestWriteWav (events, transientTestBursts (2, 4800 + 14400 * 12, bursts)));
        const auto all = detect (events);
        expectEquals (transientTestJoin (all.markers), expected.joinIntoString (","));
        expect (! all.capped);

        TransientMarkerDetector::Settings capped;
        capped.maxMarkers = 5;
        const auto five = detect (events, capped);
        expectEquals ((int) five.markers.size(), 5);
        expect (five.capped, "more events than maxMarkers: capped");

        TransientMarkerDetector::Settings fixed;
        fixed.mode = (int) TransientMarkerDetector::Mode::Fixed;
        fixed.openThresholdDb = -20.0f;
        expectEquals (transientTestJoin (detect (events, fixed).markers), expected.joinIntoString (","), "fixed mode at -20 dB");

        for (int block : { 1000, 1024, 4097, 48000 })
            expectEquals (transientTestJoin (detect (events, {}, block).markers), transientTestJoin (all.markers),
                          "block size " + juce::String (block) + " gives the same markers");

        const auto panned = folder.child ("panned.wav");
        expect (transientTestWriteWav (panned, transientTestBursts (2, 48000, { { 24000, 480 } }, 1)));
        expectEquals (transientTestJoin (detect (panned).markers), juce::String ("23520"), "a hit on one channel opens a marker");

        // A constant level: no frame rises above the floor-plus-margin
        // threshold, so the first sounding frame gets the one marker.
        const auto dense = folder.child ("dense.wav");
        expect (transientTestWriteWav (dense, transientTestBursts (1, 48000, { { 0, 48000 } })));
        expectEquals (transientTestJoin (detect (dense).markers), juce::String ("0"), "dense file: one fallback marker");
    }

    void failures()
    {
        beginTest ("cancelled, missing and hostile files");
        ScopedTestFolder folder ("TransientMarkerDetector");
        const auto file = folder.child ("a.wav");
        expect (transientTestWriteWav (file, transientTestBursts (1, 4800, { { 0, 480 } })));

        std::atomic<bool> cancel { true };
        const auto cancelled = TransientMarkerDetector::detect (file, {}, 65536, &cancel);
        expect (! cancelled.success && cancelled.markers.empty());
        expectEquals (cancelled.errorMessage, juce::String ("Transient marker detection cancelled."));

        const auto missing = TransientMarkerDetector::detect (folder.child ("missing.wav"), {}, 65536);
        expect (! missing.success && missing.errorMessage.isNotEmpty() && missing.sampleRate == 0.0);

        // A header that claims far more frames than the file holds.
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        for (size_t p = 12; p + 8 <= bytes.getSize(); ++p)
            if (std::memcmp (data + p, "data", 4) == 0)
            {
                const juce::uint8 huge[] = { 0xf0, 0xff, 0xff, 0x7f };
                std::memcpy (data + p + 4, huge, 4);
                break;
            }
        const auto lying = folder.child ("lying.wav");
        lying.replaceWithData (bytes.getData(), bytes.getSize());
        const auto hostile = TransientMarkerDetector::detect (lying, {}, 65536);
        expect (! hostile.success || hostile.markers.size() <= 1, "a lying header never yields phantom markers");

        const auto text = folder.child ("text.wav");
        text.replaceWithText ("RIFF but not really");
        const auto notAudio = TransientMarkerDetector::detect (text, {}, 65536);
        expect (! notAudio.success && notAudio.errorMessage.isNotEmpty());
    }
};

static TransientMarkerDetectorTests transientMarkerDetectorTests;

} // namespace sorvel::tests
