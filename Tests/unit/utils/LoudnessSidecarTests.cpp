#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"

#include <sorvel_core/utils/MetadataPreservationUtility.h>

#include <cmath>

namespace sorvel::tests
{

namespace
{
juce::AudioBuffer<float> sidecarTone (int channels, int n, double fs, float peak, std::initializer_list<int> carriers)
{
    juce::AudioBuffer<float> b (channels, n);
    b.clear();
    for (int c : carriers)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs));
    return b;
}
} // namespace

class LoudnessSidecarTests : public SorvelUnitTest
{
public:
    LoudnessSidecarTests() : SorvelUnitTest ("Loudness Sidecar", "Utils") {}

    void runTest() override
    {
        using M = MetadataPreservationUtility;
        ScopedTestFolder folder ("LoudnessSidecar");

        beginTest ("silent render: lufs -70 in the sidecar and SORVEL_LUFS -70.0000 in the WAV");
        {
            const auto wavFile = folder.child ("silent.wav");
            juce::AudioBuffer<float> silence (2, 48000);
            silence.clear();
            expect (writeBufferAsWav (wavFile, silence, 48000.0, 24));

            const auto m = M::analyzeRenderedFileLoudness (wavFile);
            expectEquals (m.peak, 0.0f);
            expectEquals (m.rms, 0.0f);
            expectEquals (m.lufs, -70.0f);

            LoudnessSidecarInfo info;
            expect (M::writeLoudnessSidecar (wavFile, m, info));
            const auto sidecar = folder.child ("silent.metadata.json");
            expect (sidecar.existsAsFile());
            const auto text = sidecar.loadFileAsString();
            expect (! text.containsChar ('\n') && ! text.containsChar ('\r'), "one line, no line end");
            const auto parsed = juce::JSON::parse (text);
            expectEquals ((int) parsed["version"], 1);
            expect (parsed.hasProperty ("timestamp"));
            expectEquals ((double) parsed["lufs"], -70.0);
            expect (! parsed.hasProperty ("presetName") && ! parsed.hasProperty ("parameterHash"));
            expectEquals (folder.get().getNumberOfChildFiles (juce::File::findFiles, "*.tmp"), 0, "no temporary left");

            expect (M::embedLoudnessTagsIfWav (wavFile, m, {}));
            const auto tags = M::readMetadata (wavFile);
            expectEquals (tags["SORVEL_LUFS"], juce::String ("-70.0000"));
            expectEquals (tags["SORVEL_PEAK_LINEAR"], juce::String ("0.000000"));
            expectEquals (tags["SORVEL_METADATA_VERSION"], juce::String ("1"));
            expect (! tags.containsKey ("SORVEL_PRESET"));
        }

        beginTest ("lufs is the integrated loudness through the BS.1770 layout, not an RMS estimate");
        {
            struct Case { const char* name; int channels; std::initializer_list<int> carriers; float want; };
            const Case cases[] {
                { "stereo.wav", 2, { 0, 1 }, -20.0f },
                { "left.wav", 2, { 0 }, -23.0f },
                { "lfe.wav", 6, { 3 }, -70.0f },      // the LFE is not loudness
                { "fronts51.wav", 6, { 0, 1, 3 }, -20.0f },
            };
            for (const auto& c : cases)
            {
                const auto file = folder.child (c.name);
                expect (writeBufferAsWav (file, sidecarTone (c.channels, 5 * 48000, 48000.0, 0.1f, c.carriers), 48000.0, 24));
                const auto m = M::analyzeRenderedFileLoudness (file);
                expectWithinAbsoluteError (m.lufs, c.want, 0.15f, c.name);
                expectWithinAbsoluteError (m.peak, 0.1f, 1.0e-3f, c.name);
            }
        }

        beginTest ("only the first 30 seconds are measured");
        {
            const auto file = folder.child ("long.wav");
            auto b = sidecarTone (1, 40 * 8000, 8000.0, 0.1f, { 0 });
            b.applyGain (0, 30 * 8000, 10 * 8000, 5.0f); // a loud tail beyond the window
            expect (writeBufferAsWav (file, b, 8000.0, 24));
            expectWithinAbsoluteError (M::analyzeRenderedFileLoudness (file).peak, 0.1f, 1.0e-3f);
        }

        beginTest ("sidecar read-back accepts good files and refuses hostile ones");
        {
            const auto out = folder.child ("take.wav");
            const auto sidecar = M::getSidecarPathFor (out);
            expectEquals (sidecar.getFileName(), juce::String ("take.metadata.json"));
            expectEquals (M::getSidecarPathFor (folder.child ("noext")).getFileName(), juce::String ("noext.metadata.json"));

            LoudnessSidecarInfo info;
            info.presetName = "Warm";
            info.parameterHash = "00ff";
            info.customMetadata.set ("artist", "Someone");
            expect (M::writeLoudnessSidecar (out, { 0.5f, 0.25f, -14.5f }, info));
            const auto back = M::readLoudnessSidecar (out);
            expect (back.has_value());
            if (back)
            {
                expectEquals (back->peak, 0.5f);
                expectEquals (back->lufs, -14.5f);
            }
            const auto written = juce::JSON::parse (sidecar.loadFileAsString());
            expectEquals (written["customMetadata"]["artist"].toString(), juce::String ("Someone"));

            struct Hostile { const char* text; bool accepted; };
            const Hostile texts[] {
                { R"({"version":2,"peak":0.5,"rms":100,"lufs":-14})", true },
                { R"({"version":0,"peak":0.5,"rms":0.1,"lufs":-14})", false },
                { R"({"version":11,"peak":0.5,"rms":0.1,"lufs":-14})", false },
                { R"({"version":"abc","peak":0.5,"rms":0.1,"lufs":-14})", false },
                { R"({"version":1,"peak":"0.5","rms":0.1,"lufs":-14})", false },
                { R"({"version":1,"peak":0.5,"rms":0.1,"lufs":-150})", false },
                { R"({"version":1,"peak":0.5,"rms":0.1})", false },
                { R"([1,2,3])", false },
                { R"({"version":1,"peak":0.5,"rms":0.1,"lufs":-14)", false },
                { "", false },
            };
            for (const auto& h : texts)
            {
                sidecar.replaceWithText (h.text);
                expect (M::readLoudnessSidecar (out).has_value() == h.accepted, h.text);
            }

            juce::String huge (R"({"version":1,"peak":0.5,"rms":0.1,"lufs":-14,"pad":")");
            huge += juce::String::repeatedString ("x", (int) M::maxSidecarBytes) + "\"}";
            sidecar.replaceWithText (huge);
            expect (! M::readLoudnessSidecar (out).has_value(), "larger than 1 MiB is refused unparsed");
            sidecar.deleteFile();
            expect (! M::readLoudnessSidecar (out).has_value());
        }

        beginTest ("non-WAV outputs get no tags; .WAV in capitals does");
        {
            const auto aiff = folder.child ("x.aiff");
            aiff.replaceWithText ("not audio");
            expect (M::embedLoudnessTagsIfWav (aiff, { 0.5f, 0.1f, -20.0f }, "P"));
            expectEquals (aiff.loadFileAsString(), juce::String ("not audio"));

            const auto upper = folder.child ("LOUD.WAV");
            expect (writeBufferAsWav (upper, sidecarTone (1, 4800, 48000.0, 0.5f, { 0 }), 48000.0, 24));
            expect (M::embedLoudnessTagsIfWav (upper, { 0.5f, 0.1f, -20.0f }, "Preset A"));
            const auto tags = M::readMetadata (upper);
            expectEquals (tags["SORVEL_PRESET"], juce::String ("Preset A"));
            expectEquals (tags["SORVEL_LUFS"], juce::String ("-20.0000"));
        }
    }
};

static LoudnessSidecarTests loudnessSidecarTests;

} // namespace sorvel::tests
