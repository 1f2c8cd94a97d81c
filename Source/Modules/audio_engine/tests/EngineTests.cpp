#include "TestEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

namespace audioengine::tests
{

namespace
{
    class RecordingProcessor : public juce::AudioProcessor
    {
    public:
        const juce::String getName() const override { return "recorder"; }
        void prepareToPlay (double rate, int block) override { preparedRate = rate; preparedBlock = block; }
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

        double preparedRate = 0;
        int preparedBlock = 0;
    };

    class WaitingJob : public ThreadPoolJobWithProgress
    {
    public:
        WaitingJob (juce::WaitableEvent& e, std::atomic<int>& done) : ThreadPoolJobWithProgress ("waiting"), event (e), finished (done) {}

        JobStatus runJob() override
        {
            while (! event.wait (10))
                if (shouldExit())
                    return jobHasFinished;

            ++finished;
            return jobHasFinished;
        }

        float getCurrentTaskProgress() override { return 0.5f; }

        juce::WaitableEvent& event;
        std::atomic<int>& finished;
    };

    /** Waits for numJobs to fall to count, giving up after a generous bound
        (not a timing check); returns the last count seen. */
    int waitForJobCount (BackgroundJobManager& jobs, int count)
    {
        for (int i = 0; i < 2000 && jobs.getNumJobs() > count; ++i)
            juce::Thread::sleep (5);

        return jobs.getNumJobs();
    }
}

class EngineTests : public juce::UnitTest
{
public:
    EngineTests() : juce::UnitTest ("Engine", "audioengine") {}

    void runTest() override
    {
        beginTest ("Dither adds noise of about one step of the target depth without shifting the level");
        {
            // One step of a b-bit output is 2^(1 - b) of full scale.
            struct Depth { int bits; double step; };
            const Depth depths[] = { { 8, 1.0 / 128.0 }, { 16, 1.0 / 32768.0 }, { 24, 1.0 / 8388608.0 } };

            for (auto& depth : depths)
            {
                const auto label = juce::String (depth.bits) + " bits";
                Ditherer ditherer;
                ditherer.setBitDepth (depth.bits);
                std::srand (1234);

                // A steady level well above the silence threshold, so every
                // deviation from it is the added noise, in steps.
                constexpr int numSamples = 48000;
                constexpr float level = 0.01f;
                std::vector<float> samples ((size_t) numSamples, level);
                ditherer.process (samples.data(), numSamples);

                double sum = 0.0, worst = 0.0;
                for (auto s : samples)
                {
                    const double deviation = ((double) s - level) / depth.step;
                    sum += deviation;
                    worst = std::max (worst, std::abs (deviation));
                }

                const double mean = sum / numSamples;
                double spread = 0.0;
                for (auto s : samples)
                    spread += juce::square (((double) s - level) / depth.step - mean);
                const double rms = std::sqrt (spread / numSamples);

                expectLessThan (worst, 3.0, label + ": no sample moves by three steps or more");
                expectLessThan (std::abs (mean), 0.5, label + ": the level moves by less than half a step");
                expectGreaterThan (rms, 0.25, label + ": the noise is there");
                expectLessThan (rms, 1.5, label + ": and about one step wide");
            }
        }

        beginTest ("Dither leaves silence and samples below the threshold untouched");
        {
            // Quiet samples between loud ones, so the error feedback is busy
            // when each quiet sample comes.
            struct Sample { float value; bool untouched; };
            const Sample table[] = { { 0.5f, false }, { 0.0f, true },  { -0.3f, false }, { 1.0e-7f, true },
                                     { 0.7f, false }, { -9.0e-7f, true }, { 0.2f, false }, { 5.0e-7f, true },
                                     { 2.0e-6f, false }, { -0.6f, false }, { 0.0f, true } };

            Ditherer ditherer;
            ditherer.setBitDepth (16);
            std::srand (99);

            std::vector<float> samples;
            for (auto& t : table)
                samples.push_back (t.value);
            samples.resize (samples.size() + 256, 0.0f);  // then a stretch of digital silence

            ditherer.process (samples.data(), (int) samples.size());

            for (size_t i = 0; i < std::size (table); ++i)
                expect ((samples[i] == table[i].value) == table[i].untouched,
                        juce::String (table[i].value) + (table[i].untouched ? " stays as it was" : " is dithered"));

            int nonZero = 0;
            for (size_t i = std::size (table); i < samples.size(); ++i)
                nonZero += samples[i] != 0.0f ? 1 : 0;
            expectEquals (nonZero, 0, "silence after loud samples stays silent");
        }

        beginTest ("Engines are made and destroyed on threads without a message manager, several at once");
        {
            expect (juce::MessageManager::getInstanceWithoutCreating() == nullptr);
            const auto before = Engine::getEngines().size();
            constexpr int numThreads = 4;
            std::latch allCreated (numThreads), mayDestroy (1);
            std::atomic<int> maxSeen { 0 };
            std::vector<std::thread> threads;

            for (int i = 0; i < numThreads; ++i)
            {
                threads.emplace_back ([&, i]
                {
                    auto engine = createHeadlessEngine ("threaded" + juce::String (i));
                    allCreated.count_down();
                    mayDestroy.wait();
                    maxSeen = juce::jmax (maxSeen.load(), Engine::getEngines().size());
                    expect (engine->getTemporaryFileManager().getTempDirectory().isDirectory());
                    engine.reset();
                });
            }

            allCreated.wait();
            expectEquals (Engine::getEngines().size(), before + numThreads);
            mayDestroy.count_down();

            for (auto& t : threads)
                t.join();

            expect (maxSeen.load() >= before + 1);
            expectEquals (Engine::getEngines().size(), before);
        }

        beginTest ("A headless engine opens no device and reports the default format");
        {
            auto engine = createHeadlessEngine();
            auto& devices = engine->getDeviceManager();
            expect (devices.getAudioDeviceManager() == nullptr);
            expect (devices.getDefaultWaveOutDevice() == nullptr);
            expectEquals (devices.getSampleRate(), 44100.0);
            expectEquals (devices.getBlockSize(), 256);
            expectEquals (devices.getBitDepth(), 16);
            devices.initialise (0, 2);
            devices.dispatchPendingUpdates();
            expect (devices.getAudioDeviceManager() == nullptr);

            auto processor = std::make_unique<RecordingProcessor>();
            auto* raw = processor.get();
            devices.setGlobalOutputAudioProcessor (std::move (processor));
            expect (devices.getGlobalOutputAudioProcessor() == raw);
            expectEquals (raw->preparedRate, 44100.0);
            expectEquals (raw->preparedBlock, 256);
            devices.setGlobalOutputAudioProcessor ({});
            expect (devices.getGlobalOutputAudioProcessor() == nullptr);
        }

        beginTest ("The temporary folder lives under the cache folder and is made again when missing");
        {
            auto engine = createHeadlessEngine ("tempfolder");
            auto folder = engine->getTemporaryFileManager().getTempDirectory();
            expect (folder.isDirectory());
            expect (folder.getParentDirectory() == engine->getPropertyStorage().getAppCacheFolder());
            expectEquals (folder.getFileName(), juce::String ("Temporary"));
            folder.deleteRecursively();
            expect (engine->getTemporaryFileManager().getTempDirectory().isDirectory());
        }

        beginTest ("Property storage keeps values, items and XML in its settings file");
        {
            {
                SandboxPropertyStorage storage ("properties");
                storage.getAppPrefsFolder().getChildFile ("Settings.xml").deleteFile();
                storage.setProperty ("level", 3);
                storage.setPropertyItem ("device", "out", "speakers");
                juce::XmlElement xml ("STATE");
                xml.setAttribute ("a", 1);
                storage.setXmlProperty ("state", xml);
                expectEquals ((int) storage.getProperty ("level"), 3);
                expectEquals ((int) storage.getProperty ("missing", 7), 7);
                expectEquals (storage.getPropertyItem ("device", "out").toString(), juce::String ("speakers"));
                expect (storage.getPropertiesFile().containsKey ("device_out"));
                storage.removePropertyItem ("device", "out");
                expect (storage.getPropertyItem ("device", "out").isVoid());
                storage.flushSettingsToDisk();
            }

            SandboxPropertyStorage reopened ("properties");
            expectEquals ((int) reopened.getProperty ("level"), 3);
            auto xml = reopened.getXmlProperty ("state");
            expect (xml != nullptr && xml->getIntAttribute ("a") == 1);
        }

        beginTest ("Audio files: facts, validity, hash and buffered reading");
        {
            auto engine = createHeadlessEngine ("audiofiles");
            auto folder = getTestSandbox().getChildFile ("audiofiles");
            folder.createDirectory();
            auto wavFile = folder.getChildFile ("ramp.wav");

            juce::AudioBuffer<float> audio (2, 48000);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                audio.setSample (0, i, (float) i / 48000.0f);
                audio.setSample (1, i, -(float) i / 48000.0f);
            }

            expect (writeWavFile (wavFile, audio, 48000.0));

            AudioFile file (*engine, wavFile);
            expect (file.isValid());
            expectEquals (file.getSampleRate(), 48000.0);
            expectEquals ((int) file.getLengthInSamples(), 48000);
            expectEquals (file.getNumChannels(), 2);
            expectWithinAbsoluteError (file.getLength(), 1.0, 1.0e-9);
            expect (file.isFloatingPoint());
            expect (file == AudioFile (*engine, wavFile));

            expect (! AudioFile().isValid());
            expect (! AudioFile (*engine, folder.getChildFile ("missing.wav")).isValid());
            auto textFile = folder.getChildFile ("notes.wav");
            textFile.replaceWithText ("not audio");
            expect (! AudioFile (*engine, textFile).isValid(), "a file no reader opens is not valid");

            auto reader = engine->getAudioFileManager().cache.createReader (file);
            expect (reader != nullptr);
            reader->setReadTimeout (-1);
            juce::AudioBuffer<float> dest (3, 100);
            dest.clear();
            expect (reader->readSamples (47950, dest.getArrayOfWritePointers(), 3, 100));
            expectEquals (dest.getSample (0, 0), 47950.0f / 48000.0f);
            expectEquals (dest.getSample (1, 49), -47999.0f / 48000.0f);
            expectEquals (dest.getSample (0, 50), 0.0f, "frames past the end are silence");
            expectEquals (dest.getSample (2, 10), 0.0f, "channels beyond the file are cleared");

            const auto hash = file.getHash();
            juce::AudioBuffer<float> longer (2, 96000);
            longer.clear();
            engine->getAudioFileManager().releaseFile (file);
            reader.reset();
            expect (writeWavFile (wavFile, longer, 48000.0));
            expect (file.getHash() != hash);
            expectEquals ((int) file.getLengthInSamples(), 96000, "facts follow the file on disk");
        }

        beginTest ("Background jobs run on at least four threads and leave the list when finished");
        {
            auto engine = createHeadlessEngine ("jobs");
            auto& jobs = engine->getBackgroundJobs();
            expect (jobs.getPool().getNumThreads() >= 4);

            juce::WaitableEvent stuck { true }, release { true };
            std::atomic<int> finished { 0 };
            auto* stuckJob = new WaitingJob (stuck, finished);
            jobs.addJob (stuckJob, true);
            expect (stuckJob->manager == &jobs);

            for (int i = 0; i < 3; ++i)
                jobs.addJob (new WaitingJob (release, finished), true);

            expectEquals (jobs.getNumJobs(), 4);
            release.signal();

            for (int i = 0; i < 2000 && finished.load() < 3; ++i)
                juce::Thread::sleep (5);

            expectEquals (finished.load(), 3, "a stuck job does not hold up the others");

            // A finished job leaves the list only in its destructor, after it signalled.
            expectEquals (waitForJobCount (jobs, 1), 1, "the finished jobs left the list");
            stuck.signal();
            expectEquals (waitForJobCount (jobs, 0), 0);
        }
    }
};

static EngineTests engineTests;

} // namespace audioengine::tests
