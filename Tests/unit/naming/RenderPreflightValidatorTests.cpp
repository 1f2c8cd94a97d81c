#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include <sorvel_core/platform/VolumeSpace.h>
#include <sorvel_core/utils/RenderDiskReservation.h>
#include <sorvel_core/utils/RenderPreflightValidator.h>

namespace sorvel::tests
{

class RenderPreflightValidatorTests : public SorvelUnitTest
{
public:
    RenderPreflightValidatorTests() : SorvelUnitTest ("RenderPreflightValidator", "Utils") {}

    void runTest() override
    {
        beginTest ("Limits and budgets follow the installed memory, with floors and caps");
        {
            struct Case { int mb; juce::int64 limit, budget; };
            const Case cases[] = {
                { 512, 268435456LL, 536870912LL },
                { 8192, 2147483648LL, 4294967296LL },
                { 32768, 4294967296LL, 8589934592LL },
            };
            for (auto& c : cases)
            {
                expectEquals (computePerRenderMemoryLimit (c.mb), c.limit);
                expectEquals (computeAggregateMemoryBudget (c.mb), c.budget);
            }
        }

        beginTest ("Filling the budget refuses one more; destroying one grants it again");
        {
            const auto baseline = getGlobalReservedBytes();
            const juce::int64 budget = baseline + 3000;

            std::vector<RenderPreflightValidator::MemoryReservation> held;
            for (int i = 0; i < 3; ++i)
            {
                auto r = reserveAggregateMemory (1000, budget);
                expect (r.has_value());
                held.push_back (std::move (*r));
            }
            expect (! reserveAggregateMemory (1000, budget).has_value());
            expectEquals (getGlobalReservedBytes(), baseline + 3000);

            held.pop_back();
            auto again = reserveAggregateMemory (1000, budget);
            expect (again.has_value());

            // Moving hands the bytes over; they are given back once.
            AggregateMemoryReservation moved (std::move (*again));
            again.reset();
            expectEquals (getGlobalReservedBytes(), baseline + 3000);
            { auto sink = std::move (moved); }
            held.clear();
            expectEquals (getGlobalReservedBytes(), baseline);
        }

        runRequestChecks();
        runDiskChecks();
    }

private:
    using V = RenderPreflightValidator;

    static RenderPreflightRequest goodRequest()
    {
        RenderPreflightRequest r;
        r.inputLengthSamples = r.outputLengthSamples = 48000;
        r.sampleRate = 48000.0;
        r.inputChannels = r.renderChannels = 2;
        r.bitsPerSample = 24;
        r.formatExtension = "wav";
        return r;
    }

    void runRequestChecks()
    {
        beginTest ("Source and sample-count checks, first failure wins");
        {
            struct Row { std::function<void (RenderPreflightRequest&)> change; const char* message; };
            const Row rows[] = {
                { [] (auto& r) { r.inputLengthSamples = 0; r.sampleRate = 0; }, "Input file is empty (0 samples)" },
                { [] (auto& r) { r.sampleRate = -1; }, "Input file has invalid sample rate (-1 Hz)" },
                { [] (auto& r) { r.inputChannels = 0; }, "Input file has 0 audio channels" },
                { [] (auto& r) { r.inputChannels = 65; }, "Input file has 65 audio channels (maximum supported: 64)" },
                { [] (auto& r) { r.inputChannels = 64; r.renderChannels = 1; }, "" },
                { [] (auto& r) { r.outputLengthSamples = 0; }, "Output sample count is invalid (0)" },
                { [] (auto& r) { r.outputLengthSamples = 2147483648LL; r.renderChannels = 1; r.formatExtension = "flac";
                                 r.sampleRate = 1.0e12; }, "" },
            };
            for (const auto& row : rows)
            {
                auto request = goodRequest();
                row.change (request);
                const auto result = V::validateForStreaming (request);
                expectEquals (result.errorMessage, juce::String (row.message));
                expect (result.ok == juce::String (row.message).isEmpty());
            }

            auto atLimit = goodRequest();
            atLimit.outputLengthSamples = V::kPracticalMaxOutputSamples;
            expect (V::validateSampleCount (atLimit).ok);
            atLimit.outputLengthSamples += 1;
            const auto over = V::validateSampleCount (atLimit);
            expect (! over.ok);
            expect (over.errorMessage.contains (" at 48k Hz). The practical limit is 288230376151711743 samples"), over.errorMessage);
        }

        beginTest ("Memory is checked only for in-memory renders");
        {
            auto huge = goodRequest();
            huge.outputLengthSamples = 48000LL * 3600 * 24 * 30;   // a month of stereo
            huge.formatExtension = "flac";
            const auto inMemory = V::validate (huge);
            expect (! inMemory.ok);
            expect (inMemory.errorMessage.startsWith ("File too large for in-memory rendering: requires "), inMemory.errorMessage);
            expect (V::validateForStreaming (huge).ok, V::validateForStreaming (huge).errorMessage);
        }

        beginTest ("Format limits: AIFF fails above its header limit, WAV above 4 GiB warns of RF64");
        {
            auto request = goodRequest();
            request.renderChannels = 1;
            request.bitsPerSample = 8;
            struct Row { const char* format; juce::int64 bytes; bool ok; bool rf64; };
            const Row rows[] = {
                { "aiff", 1932735283LL, true, false },              // 1.8 GB
                { "AIF", V::aiffLimitBytes + 1, false, false },
                { "flac", V::aiffLimitBytes + 1, true, false },
                { "wav", V::rf64ThresholdBytes, true, false },
                { "wav", V::rf64ThresholdBytes + 1, true, true },
            };
            for (const auto& row : rows)
            {
                request.formatExtension = row.format;
                request.outputLengthSamples = row.bytes;
                const auto result = V::validateFormatLimits (request);
                expect (result.ok == row.ok, row.format);
                expect (result.warning.contains ("RF64") == row.rf64, row.format);
                if (! row.ok)
                    expect (result.errorMessage.contains ("exceeds the AIFF format limit (~2 GB)"), result.errorMessage);
            }
            request.formatExtension = "wav";
            request.outputLengthSamples = V::rf64ThresholdBytes + 1;
            expect (V::validateForStreaming (request).warning.startsWith ("Output will exceed 4 GB and will be saved as RF64/WAV."));
        }

        beginTest ("Size estimates and durations");
        {
            expectEquals (V::estimateOutputBytes (48000, 2, 24, "wav"), (juce::int64) 288000);
            expectEquals (V::estimateOutputBytes (48000, 2, 24, "out.FLAC"), (juce::int64) 201600);
            expectEquals (V::estimateOutputBytes (48000, 2, 24, "mp3"), (juce::int64) 57600);
            expectEquals (V::estimateOutputBytes (48000, 2, 12, "wav"), (juce::int64) 96000);
            expectEquals (V::computeOutputBytes (48000, 0, 24), (juce::int64) 0);
            expect (V::computeOutputBytes (V::kPracticalMaxOutputSamples, 64, 32) > 0, "huge products saturate, never wrap");

            const std::pair<double, const char*> durations[] = {
                { 3725.9, "1h 2m 5s" }, { 3605.0, "1h 0m 5s" }, { 65.0, "1m 5s" }, { 59.99, "59s" },
                { -1.0, "0s" }, { std::nan (""), "0s" },
            };
            for (const auto& [seconds, text] : durations)
                expectEquals (V::formatDuration (seconds), juce::String (text));
        }
    }

    static juce::int64 noFreeSpaceKnown (const juce::File&) { return 0; }
    static juce::int64 oneHundredMegabytesFree (const juce::File&) { return 100LL * 1048576; }

    void runDiskChecks()
    {
        ScopedTestFolder scratch ("RenderPreflightValidator");
        const auto output = scratch.child ("render/out.wav");
        const auto mount = platform::mountPathOf (scratch.folder);

        beginTest ("Disk checks name the mount path of the output volume");
        {
            auto request = goodRequest();
            request.outputFile = output;
            request.outputLengthSamples = 50LL * 1048576;   // 50 M stereo 24-bit frames: 300 MB
            V::setFreeSpaceQueryForTests (&oneHundredMegabytesFree);
            const auto plain = V::validateForStreaming (request);
            expectEquals (plain.errorMessage, "Insufficient disk space. Output file estimated at 300 MB but only 100 MB available on " + mount + ".");

            request.outputLengthSamples = 1048576;           // 6 MB: fits the plain check, not the streaming budget
            request.preservePriorDestination = true;
            request.priorDestinationBytes = 40LL * 1048576;
            expectEquals (V::validateForStreaming (request).errorMessage,
                          "Insufficient disk space for streaming render. Final output + preserved prior destination estimated at 110 MB"
                          " but only 100 MB available on " + mount + ".");
            expect (V::validate (request).ok, "the streaming budget belongs to streaming renders only");

            V::setFreeSpaceQueryForTests (&noFreeSpaceKnown);
            request.outputLengthSamples = 50LL * 1048576;
            expect (V::validateForStreaming (request).ok, "a volume that cannot be queried never fails a render");
            V::setFreeSpaceQueryForTests (nullptr);

            request.outputFile = juce::File();
            expect (V::validateForStreaming (request).ok, "no output file: no disk checks");
        }

        beginTest ("Disk reservations add up per volume and are given back");
        {
            const auto key = RenderDiskReservation::volumeKeyFor (output);
            const auto before = RenderDiskReservation::getReservedBytesForVolume (key);
            {
                auto first = RenderDiskReservation::acquire (output, 1024);
                expect (first.has_value());
                expectEquals (RenderDiskReservation::getReservedBytesForVolume (key), before + 1024);
                auto second = RenderDiskReservation::acquire (scratch.child ("other.wav"), 1024);
                expect (second.has_value());
                expectEquals (RenderDiskReservation::getReservedBytesForVolume (key), before + 2048);

                RenderDiskReservation moved (std::move (*second));
                second.reset();
                expectEquals (RenderDiskReservation::getReservedBytesForVolume (key), before + 2048);

                const auto free = platform::freeBytesOnVolume (scratch.folder);
                expect (free > 0, "the test volume reports its free space");
                expect (! RenderDiskReservation::acquire (output, free).has_value(), "more than the free space minus the margin is refused");
                expect (! RenderDiskReservation::acquire (output, 0).has_value());
                expectEquals (RenderDiskReservation::getReservedBytesForVolume (key), before + 2048);
            }
            expectEquals (RenderDiskReservation::getReservedBytesForVolume (key), before);
            expect (mount.isNotEmpty() && (scratch.folder.isAChildOf (juce::File (mount)) || scratch.folder == juce::File (mount)));
        }
    }
};

static RenderPreflightValidatorTests renderPreflightValidatorTests;

} // namespace sorvel::tests
