#include "TestEngine.h"

#include <latch>
#include <thread>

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

    /** Waits for numJobs to reach 0, giving up after a generous bound (not a timing check). */
    int waitForNoJobs (BackgroundJobManager& jobs)
    {
        for (int i = 0; i < 2000 && jobs.getNumJobs() > 0; ++i)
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
        beginTest ("Ditherer follows its algorithm");
        {
            Ditherer d;
            d.setBitDepth (16);
            expectWithinAbsoluteError (d.offset, 0.5f / 32768.0f, 1.0e-12f);
            expectWithinAbsoluteError (d.amp, (1.0f / 32768.0f) / 32767.0f, 1.0e-15f);

            float samples[6] = { 0.5f, -0.25f, 0.0f, 0.0000005f, 0.75f, -0.9f };
            float input[6];
            std::copy (std::begin (samples), std::end (samples), input);

            std::srand (1234);
            d.process (samples, 6);

            // The algorithm, written out from its definition.
            std::srand (1234);
            int r1 = 0, r2 = 0;
            float e1 = 0, e2 = 0;
            const float amp = (1.0f / 32768.0f) / 32767.0f, offset = (1.0f / 32768.0f) * 0.5f;

            for (int i = 0; i < 6; ++i)
            {
                r2 = r1;
                r1 = std::rand() % 32768;
                const float x = input[i] + 0.5f * (2.0f * e1 - e2);
                const float y = x + offset + amp * (float) (r1 - r2);
                const float expected = std::abs (input[i]) > 0.000001f ? y : input[i];
                expectEquals (samples[i], expected, "sample " + juce::String (i));
                e2 = e1;
                e1 = x - y;
            }

            expectEquals (samples[2], 0.0f, "silence stays silent");
            expectEquals (samples[3], 0.0000005f, "near-silence stays untouched");
            expect (std::abs (samples[0] - 0.5f) < 2.0f / 32768.0f, "the noise stays within about one bit");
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
            expectEquals (jobs.getNumJobs(), 1);
            stuck.signal();
            expectEquals (waitForNoJobs (jobs), 0);
        }
    }
};

static EngineTests engineTests;

} // namespace audioengine::tests
