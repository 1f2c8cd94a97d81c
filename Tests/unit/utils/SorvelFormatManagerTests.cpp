#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/platform/AppLocator.h>
#include <sorvel_core/utils/AudioFileExtensions.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace sorvel::tests
{
namespace
{
constexpr const char* probeSuiteName = "SorvelFormatManager Child Probe";
constexpr const char* probeOutputVariable = "SORVEL_FORMAT_PROBE_OUTPUT";
constexpr int childTimeoutMs = 60000;

/** What the manager of this process says, one fact per line. */
juce::String describeWriters()
{
    return "writers=" + getWriterCapableExtensions().joinIntoString (",") + "\n"
         + "mp3fallback=" + (resolveWriterFormatWithLosslessFallback ("mp3") == nullptr ? "null" : "format") + "\n";
}
} // namespace

class SorvelFormatManagerTests : public SorvelUnitTest
{
public:
    SorvelFormatManagerTests() : SorvelUnitTest ("SorvelFormatManager", "Utils") {}

    void runTest() override
    {
        const bool lameFound = platform::findLameExecutable().existsAsFile();

        beginTest ("Writer extensions: the lossless four, and mp3 when the encoder is found");
        {
            const juce::StringArray expected = lameFound ? juce::StringArray { "wav", "aiff", "flac", "ogg", "mp3" }
                                                         : juce::StringArray { "wav", "aiff", "flac", "ogg" };
            expectEquals (getWriterCapableExtensions().joinIntoString (","), expected.joinIntoString (","));

            if (lameFound)
                expect (dynamic_cast<juce::LAMEEncoderAudioFormat*> (findAudioFormatForFile ("mp3")) != nullptr,
                        "mp3 is written through the encoder");

            expect (isSupportedAudioFileExtension (".mp3"), "mp3 files stay readable");
        }

        beginTest ("Extensions are normalised before they are compared");
        {
            struct Case { const char* text; bool writable; bool lossy; };
            const Case cases[] = { { " .WAV ", true, false }, { "..flac", true, false }, { "Ogg", true, true },
                                   { "m4a", false, true }, { ".AAC", false, true }, { "wv", false, false }, { "", false, false } };

            for (auto& c : cases)
            {
                expect (isWriterCapableExtension (c.text) == c.writable, juce::String ("writable: '") + c.text + "'");
                expect (isLossyExtension (c.text) == c.lossy, juce::String ("lossy: '") + c.text + "'");
            }
        }

        beginTest ("Lossless fallback: never a lossless stand-in for a lossy request");
        {
            auto* flac = findAudioFormatForFile ("flac");
            expect (flac != nullptr);
            expect (resolveWriterFormatWithLosslessFallback ("wv") == flac, "an unknown lossless request falls back to FLAC");
            expect (resolveWriterFormatWithLosslessFallback ("m4a") == nullptr);
            expect (resolveWriterFormatWithLosslessFallback ("aac") == nullptr);
            expect (resolveWriterFormatWithLosslessFallback (".WAV") == findAudioFormatForFile ("wav"));
            expect ((resolveWriterFormatWithLosslessFallback ("mp3") != nullptr) == lameFound);
        }

        beginTest ("Reader creation is counted; a file no format opens gives no reader");
        {
            ScopedTestFolder folder ("format_manager");
            const auto wav = folder.child ("tone.wav");
            {
                juce::WavAudioFormat format;
                std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (wav.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
                expect (writer != nullptr);
                juce::AudioBuffer<float> block (1, 441);
                block.clear();
                writer->writeFromAudioSampleBuffer (block, 0, 441);
            }

            const auto text = folder.child ("notes.mp3");
            text.replaceWithText ("not audio at all");

            std::atomic<int> counter { 0 };
            setReaderCreationCounter (&counter);
            const auto first = createReaderForFile (wav);
            const auto second = createReaderForStream (wav.createInputStream());
            const auto none = createReaderForFile (text);
            const auto noneFromStream = createReaderForStream (text.createInputStream());
            setReaderCreationCounter (nullptr);

            expect (first != nullptr && second != nullptr);
            expect (none == nullptr && noneFromStream == nullptr);
            expectEquals (counter.load(), 2);
            expectEquals ((int) second->lengthInSamples, 441);
        }

        beginTest ("The encoder is searched: configured path, SORVEL_LAME_PATH, beside the executable, PATH");
        {
            ScopedTestFolder folder ("lame_lookup");
            const auto fake = folder.child ("my-lame");
            fake.replaceWithText ("#!/bin/sh\nexit 0\n");
            expect (fake.setExecutePermission (true));
            const auto notExecutable = folder.child ("plain-file");
            notExecutable.replaceWithText ("x");

            expectEquals (platform::findLameExecutable (fake.getFullPathName()).getFullPathName(), fake.getFullPathName(), "a configured path comes first");

            {
                ScopedEnvironment env { { "SORVEL_LAME_PATH", fake.getFullPathName().toRawUTF8() } };
                expectEquals (platform::findLameExecutable().getFullPathName(), fake.getFullPathName(), "then the environment");
                expectEquals (platform::findLameExecutable (notExecutable.getFullPathName()).getFullPathName(), fake.getFullPathName(), "a non-executable setting is passed over");
            }

            {
                ScopedEnvironment env { { "SORVEL_LAME_PATH", nullptr }, { "PATH", "" } };
                expectEquals (platform::findLameExecutable().getFullPathName(), juce::String(), "nothing on an empty PATH");
            }
        }

        beginTest ("A child run with an empty PATH and no setting writes only the lossless four");
        {
            ScopedTestFolder folder ("format_manager_child");
            const auto output = folder.child ("probe.txt");
            juce::ChildProcess child;
            bool started = false;
            {
                ScopedEnvironment env { { "PATH", "" }, { "SORVEL_LAME_PATH", nullptr },
                                        { probeOutputVariable, output.getFullPathName().toRawUTF8() },
                                        { "SORVEL_GUI_ONLY", nullptr }, { "SORVEL_ENABLE_UI_TESTS", nullptr } };
                const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
                started = child.start (juce::StringArray { exe.getFullPathName(), "--run-tests", "--headless-only",
                                                           "--test-name-exact", probeSuiteName }, 0);
            }

            expect (started, "the child starts");

            if (started)
            {
                if (child.waitForProcessToFinish (childTimeoutMs))
                {
                    expectEquals ((int) child.getExitCode(), 0);
                    expectEquals (output.loadFileAsString(), juce::String ("writers=wav,aiff,flac,ogg\nmp3fallback=null\n"));
                }
                else
                {
                    child.kill();
                    expect (false, "the child did not finish");
                }
            }
        }
    }
};

/** Runs inside the child only: without the output variable it opens no case. */
class SorvelFormatManagerChildProbe : public SorvelUnitTest
{
public:
    SorvelFormatManagerChildProbe() : SorvelUnitTest (probeSuiteName, "Utils") {}

    void runTest() override
    {
        const juce::File output (juce::SystemStats::getEnvironmentVariable (probeOutputVariable, {}));

        if (output == juce::File())
            return;

        beginTest ("Reports the writers of this process");
        expect (output.replaceWithText (describeWriters(), false, false, "\n"));
    }
};

static SorvelFormatManagerTests sorvelFormatManagerTests;
static SorvelFormatManagerChildProbe sorvelFormatManagerChildProbe;

} // namespace sorvel::tests
