#include "LibraryDatabaseConcatSections.h"
#include "LibraryTestSupport.h"
#include "LibraryWavFixtures.h"
#include "TestHelpers/TestSignalFiles.h"
#include <librarian_app_shell/UI/AudioConcatenation.h>
#include <sorvel_core/dsp/ChannelConversion.h>
#include <sorvel_core/library/CueMarkers.h>

namespace sorvel::tests::library
{
using librarian::ConcatOptions;
using librarian::concatenateSources;

namespace
{
bool concatSectionWrite (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    return writeBufferAsWav (file, buffer, rate, bits);
}

struct ConcatSectionRead
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    juce::StringPairArray metadata;
};

ConcatSectionRead concatSectionRead (const juce::File& file)
{
    ConcatSectionRead out;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return out;
    out.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    out.rate = reader->sampleRate;
    out.bits = (int) reader->bitsPerSample;
    out.metadata = reader->metadataValues;
    return out;
}

float concatSectionLargestDifference (const juce::AudioBuffer<float>& a, int aChannel, int aStart,
                                      const juce::AudioBuffer<float>& b, int bChannel, int frames)
{
    float worst = 0.0f;
    for (int n = 0; n < frames; ++n)
        worst = juce::jmax (worst, std::abs (a.getSample (aChannel, aStart + n) - b.getSample (bChannel, n)));
    return worst;
}

juce::StringArray concatSectionLeftovers (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().contains (".part-") || entry.getFile().getFileName().startsWith ("out"))
            names.add (entry.getFile().getFileName());
    return names;
}

void sameFormatSegments (juce::UnitTest& t)
{
    t.beginTest ("combine concat: same-format sources give exact segments and one cue per source");
    ScopedTestFolder folder ("combine");
    const auto a = triangleFixture (2, 3000, 5), b = triangleFixture (2, 1234, 77);
    t.expect (concatSectionWrite (folder.child ("a.wav"), a, 48000.0, 24) && concatSectionWrite (folder.child ("b.wav"), b, 48000.0, 24));
    ConcatOptions options;
    options.blockSize = 300;
    const auto out = folder.child ("joined.wav");
    const auto result = concatenateSources ({ folder.child ("a.wav"), folder.child ("b.wav") }, out, options);
    t.expect (result.ok, result.error);
    t.expectEquals (result.totalFrames, (juce::int64) 4234);
    t.expect (result.framesPerSource == std::vector<juce::int64> { 3000, 1234 });
    t.expectEquals (result.bitDepth, 24);

    const auto back = concatSectionRead (out);
    t.expectEquals (back.audio.getNumSamples(), 4234);
    for (int c = 0; c < 2; ++c)
    {
        t.expect (concatSectionLargestDifference (back.audio, c, 0, a, c, 3000) < 1.0e-6f, "segment a is a copy");
        t.expect (concatSectionLargestDifference (back.audio, c, 3000, b, c, 1234) < 1.0e-6f, "segment b is a copy");
    }
    juce::StringArray cues;
    for (auto& m : sorvel::library::readCueMarkers (out))
        cues.add (juce::String (m.sampleOffset) + ":" + m.label);
    t.expectEquals (cues.joinIntoString (","), juce::String ("0:a.wav,3000:b.wav"));

    options.boundaryCues = false;
    const auto plain = concatenateSources ({ folder.child ("a.wav"), folder.child ("b.wav") }, folder.child ("plain.wav"), options);
    t.expect (plain.ok);
    const auto plainBack = concatSectionRead (folder.child ("plain.wav"));
    t.expect (! plainBack.metadata.containsKey ("NumCuePoints") && ! plainBack.metadata.containsKey ("NumCueLabels"), "no cue pairs");
}

void reconcileAndResample (juce::UnitTest& t)
{
    t.beginTest ("combine concat: 44.1 kHz into 48 kHz, mono with stereo, 16 with 24 bits");
    ScopedTestFolder folder ("combine");
    const auto a = triangleFixture (1, 4800, 3), b = triangleFixture (2, 4410, 11);
    t.expect (concatSectionWrite (folder.child ("a.wav"), a, 48000.0, 16) && concatSectionWrite (folder.child ("b.wav"), b, 44100.0, 24));
    t.expectEquals (librarian::expectedOutputFrames (100, 44100.0, 48000.0), (juce::int64) 109);
    t.expectEquals (librarian::expectedOutputFrames (0, 44100.0, 48000.0), (juce::int64) 0);

    for (int block : { 256, 8192 })
    {
        ConcatOptions options;
        options.blockSize = block;
        options.ditherSeed = 12648430;
        const auto out = folder.child ("joined-" + juce::String (block) + ".wav");
        const auto result = concatenateSources ({ folder.child ("a.wav"), folder.child ("b.wav") }, out, options);
        t.expect (result.ok, result.error);
        const juce::int64 second = (juce::int64) std::ceil (4410.0 * 48000.0 / 44100.0);
        t.expect (result.framesPerSource == std::vector<juce::int64> { 4800, second }, "segment lengths at block " + juce::String (block));
        t.expectEquals (result.channels, 2);
        t.expectEquals (result.bitDepth, 32, "16 + 24 bits: 32");

        const auto back = concatSectionRead (out);
        t.expectEquals (back.audio.getNumSamples(), (int) (4800 + second));
        t.expectEquals (back.bits, 32);
        t.expect (concatSectionLargestDifference (back.audio, 0, 0, a, 0, 4800) < 4.0e-5f, "mono on the left (a 16-bit source)");
        t.expect (concatSectionLargestDifference (back.audio, 1, 0, a, 0, 4800) < 4.0e-5f, "mono on the right (a 16-bit source)");

        // The resampled segment keeps the source's level up to its end.
        const auto sourceRms = b.getRMSLevel (0, 0, 4410);
        const auto segmentRms = back.audio.getRMSLevel (0, 4800, (int) second);
        t.expect (std::abs (segmentRms - sourceRms) < 0.02f, "resampled level " + juce::String (segmentRms) + " vs " + juce::String (sourceRms));
        const auto tailRms = back.audio.getRMSLevel (0, 4800 + (int) second - 200, 150);
        t.expect (tailRms > 0.1f, "the resampled tail is not lost at the end: " + juce::String (tailRms));

        juce::StringArray cues;
        for (auto& m : sorvel::library::readCueMarkers (out))
            cues.add (juce::String (m.sampleOffset));
        t.expectEquals (cues.joinIntoString (","), juce::String ("0,4800"));
    }

    // Dropping depth dithers reproducibly: the same seed gives the same bytes.
    ConcatOptions sixteen;
    sixteen.bitDepth = 16;
    sixteen.ditherSeed = 7;
    const auto one = concatenateSources ({ folder.child ("b.wav") }, folder.child ("d1.wav"), sixteen);
    const auto two = concatenateSources ({ folder.child ("b.wav") }, folder.child ("d2.wav"), sixteen);
    t.expect (one.ok && two.ok);
    juce::MemoryBlock m1, m2;
    folder.child ("d1.wav").loadFileAsData (m1);
    folder.child ("d2.wav").loadFileAsData (m2);
    t.expect (m1 == m2, "same seed, same bytes");
}

void failuresLeaveNothing (juce::UnitTest& t)
{
    t.beginTest ("combine concat: no sources, a missing source, a cancel flag, a text file: errors and no output");
    ScopedTestFolder folder ("combine");
    t.expect (concatSectionWrite (folder.child ("a.wav"), triangleFixture (1, 1000, 1), 48000.0, 16));
    folder.child ("text.wav").replaceWithText ("not audio");
    ConcatOptions cancelled;
    cancelled.cancelFlag = std::make_shared<std::atomic<bool>> (true);

    struct Case { std::vector<juce::File> sources; ConcatOptions options; juce::String error; };
    const Case cases[] = {
        { {}, {}, "combine: no sources" },
        { { folder.child ("a.wav"), folder.child ("missing.wav") }, {}, "combine: cannot read source '" + folder.child ("missing.wav").getFullPathName() + "'" },
        { { folder.child ("a.wav"), folder.child ("text.wav") }, {}, "combine: cannot read source '" + folder.child ("text.wav").getFullPathName() + "'" },
        { { folder.child ("a.wav") }, cancelled, "combine: cancelled" },
    };
    for (auto& c : cases)
    {
        const auto result = concatenateSources (c.sources, folder.child ("out.wav"), c.options);
        t.expect (! result.ok);
        t.expectEquals (result.error, c.error);
    }

    t.expect (concatSectionLeftovers (folder.get()).isEmpty(), "no output and no staging file: " + concatSectionLeftovers (folder.get()).joinIntoString (","));

    // Hidden staging names start with a dot.
    juce::StringArray hidden;
    for (const auto& entry : juce::RangedDirectoryIterator (folder.get(), false, ".*", juce::File::findFiles))
        hidden.add (entry.getFile().getFileName());
    t.expect (hidden.isEmpty(), "no staging file: " + hidden.joinIntoString (","));
}

void channelConversion (juce::UnitTest& t)
{
    t.beginTest ("channel conversion: dual mono, stereo folds, 5.1 to stereo, shorter sources");
    juce::AudioBuffer<float> mono (1, 4);
    for (int n = 0; n < 4; ++n)
        mono.setSample (0, n, 1.0f);
    juce::AudioBuffer<float> six (6, 4);
    sorvel::dsp::convertChannels (mono, six, 0);
    t.expectEquals (six.getSample (0, 0) + six.getSample (1, 0) + six.getSample (2, 0) + six.getSample (4, 0) + six.getSample (5, 0), 5.0f);
    t.expectWithinAbsoluteError (six.getSample (3, 0), 0.1f, 1.0e-7f);

    juce::AudioBuffer<float> stereo (2, 4);
    stereo.clear();
    for (int n = 0; n < 4; ++n) { stereo.setSample (0, n, 1.0f); stereo.setSample (1, n, 0.5f); }
    struct Case { int mode; float expected; };
    for (auto c : { Case { 0, 0.75f }, Case { 1, 0.75f }, Case { 2, 1.0f }, Case { 3, 0.5f }, Case { 4, 0.75f }, Case { 9, 0.0f } })
    {
        juce::AudioBuffer<float> down (1, 4);
        sorvel::dsp::convertChannels (stereo, down, c.mode);
        t.expectWithinAbsoluteError (down.getSample (0, 3), c.expected, 1.0e-6f, "mode " + juce::String (c.mode));
    }

    juce::AudioBuffer<float> surround (6, 2);
    surround.clear();
    for (int ch = 0; ch < 6; ++ch)
        surround.setSample (ch, 0, (float) (ch + 1));
    juce::AudioBuffer<float> two (2, 8);
    sorvel::dsp::convertChannels (surround, two, 0);
    t.expectWithinAbsoluteError (two.getSample (0, 0), 0.41421354f * 1 + 0.2928932f * 3 + 0.2928932f * 5, 1.0e-5f, "5.1 left fold");
    t.expectWithinAbsoluteError (two.getSample (1, 0), 0.41421354f * 2 + 0.2928932f * 3 + 0.2928932f * 6, 1.0e-5f, "5.1 right fold, LFE dropped");
    t.expectEquals (two.getMagnitude (2, 6), 0.0f, "past the source's length stays silent");
}
} // namespace

void runLibraryConcatSections (juce::UnitTest& suite)
{
    sameFormatSegments (suite);
    reconcileAndResample (suite);
    failuresLeaveNothing (suite);
    channelConversion (suite);
}

} // namespace sorvel::tests::library
