#include "TestSignals.h"
#include "audio_engine/audio_engine.h"

#include <cmath>

namespace audioengine::tests
{

namespace
{
    /**
        Drives a stretcher the way the pitch-shift node does: input and output
        FIFOs, the output primed with the stretcher's latency in silence, one
        block read per call.
    */
    struct StretchRun
    {
        std::vector<float> output;
        int latency = 0;
        int underruns = 0;
        bool initialised = false;
    };

    StretchRun runStretcher (double sampleRate, int blockSize, float semitones, double frequency, double seconds)
    {
        StretchRun run;
        TimeStretcher stretcher;
        run.initialised = stretcher.initialise (sampleRate, blockSize, 2,
                                                TimeStretcher::checkModeIsAvailable (TimeStretcher::elastiquePro),
                                                {}, true);
        if (! run.initialised)
            return run;

        run.latency = stretcher.getMaxFramesNeeded();
        stretcher.setSpeedAndPitch (1.0f, semitones);

        const auto total = (int) (seconds * sampleRate);
        std::vector<float> inputFifo[2], outputFifo (run.latency, 0.0f);
        size_t inputRead = 0, outputRead = 0;
        std::vector<float> block[2] = { std::vector<float> ((size_t) blockSize), std::vector<float> ((size_t) blockSize) };
        int64_t sample = 0;

        for (int done = 0; done < total; done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i, ++sample)
                for (auto& channel : inputFifo)
                    channel.push_back (0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) sample / sampleRate));

            for (int iteration = 0; iteration < 256; ++iteration)
            {
                const auto needed = stretcher.getFramesNeeded();

                if (inputFifo[0].size() - inputRead < (size_t) needed)
                    break;

                const float* in[2] = { inputFifo[0].data() + inputRead, inputFifo[1].data() + inputRead };
                float* out[2] = { block[0].data(), block[1].data() };
                const auto written = stretcher.processData (in, needed, out);
                inputRead += (size_t) needed;
                outputFifo.insert (outputFifo.end(), block[0].begin(), block[0].begin() + written);

                if (outputFifo.size() - outputRead >= (size_t) blockSize)
                    break;
            }

            if (outputFifo.size() - outputRead < (size_t) blockSize)
            {
                ++run.underruns;
                run.output.insert (run.output.end(), (size_t) blockSize, 0.0f);
                continue;
            }

            run.output.insert (run.output.end(), outputFifo.begin() + (long) outputRead,
                               outputFifo.begin() + (long) (outputRead + (size_t) blockSize));
            outputRead += (size_t) blockSize;
        }

        return run;
    }
}

class TimeStretcherTests : public juce::UnitTest
{
public:
    TimeStretcherTests() : juce::UnitTest ("Time-stretcher", "audioengine") {}

    void runTest() override
    {
        beginTest ("Modes: SoundTouch answers for every candidate, disabled stays disabled");
        {
            expectEquals ((int) TimeStretcher::checkModeIsAvailable (TimeStretcher::elastiquePro), 4);
            expectEquals ((int) TimeStretcher::checkModeIsAvailable (TimeStretcher::rubberbandPercussive), 4);
            expectEquals ((int) TimeStretcher::checkModeIsAvailable (TimeStretcher::soundtouchNormal), 3);
            expectEquals ((int) TimeStretcher::checkModeIsAvailable (TimeStretcher::disabled), 0);
            expectEquals (TimeStretcher::getNameOfMode (TimeStretcher::soundtouchBetter), juce::String ("SoundTouch Better"));

            TimeStretcher stretcher;
            expect (! stretcher.initialise (48000.0, 512, 2, TimeStretcher::disabled, {}, true));
            expect (! stretcher.isInitialised());
            expect (stretcher.initialise (48000.0, 512, 2, TimeStretcher::soundtouchBetter, {}, true));
            expectEquals (stretcher.getMaxFramesNeeded(), 8192);
            expect (! stretcher.setSpeedAndPitch (1.0f, std::numeric_limits<float>::quiet_NaN()));
            expect (stretcher.setSpeedAndPitch (1.0f, 7.0f));
        }

        beginTest ("+12 and -12 semitones move a 440 Hz sine to 880 and 220 Hz after the reported latency");
        {
            for (auto [semitones, expected] : { std::pair { 12.0f, 880.0 }, std::pair { -12.0f, 220.0 } })
            {
                const auto run = runStretcher (48000.0, 512, semitones, 440.0, 3.0);
                expect (run.initialised);
                expectEquals (run.latency, 8192);
                const auto measured = measureFrequency (run.output.data() + run.latency + 4800, 48000, 48000.0);
                expectWithinAbsoluteError (measured, expected, 2.0, juce::String (semitones) + " semitones");
                expectEquals (run.underruns, 0, "the real delay stays within the reported latency");
            }
        }

        beginTest ("Without a shift the output is the input delayed by exactly the latency");
        {
            const auto run = runStretcher (44100.0, 512, 0.0f, 440.0, 1.0);
            int onset = -1;

            for (size_t i = 0; i < run.output.size() && onset < 0; ++i)
                if (std::abs (run.output[i]) > 0.01f)
                    onset = (int) i;

            expectGreaterOrEqual (onset, run.latency);
            expectLessThan (onset, run.latency + 16);
        }

        beginTest ("The latency covers the stretcher's delay from 22.05 to 192 kHz and for large blocks");
        {
            for (auto [rate, block] : { std::pair { 22050.0, 256 }, std::pair { 96000.0, 512 },
                                        std::pair { 192000.0, 1024 }, std::pair { 48000.0, 4096 } })
            {
                for (float semitones : { -24.0f, 12.0f, 24.0f })
                {
                    const auto run = runStretcher (rate, block, semitones, 440.0, 2.0);
                    expect (run.initialised);
                    expectEquals (run.latency % 512, 0);
                    expectGreaterOrEqual (run.latency, 8192);
                    expectEquals (run.underruns, 0, juce::String (rate) + " Hz, block " + juce::String (block)
                                                      + ", " + juce::String (semitones) + " semitones");
                }
            }
        }
    }
};

static TimeStretcherTests timeStretcherTests;

} // namespace audioengine::tests
