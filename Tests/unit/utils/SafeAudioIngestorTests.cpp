#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

#include <sorvel_core/utils/SafeAudioIngestor.h>

namespace sorvel::tests
{

class SafeAudioIngestorTests : public SorvelUnitTest
{
public:
    SafeAudioIngestorTests() : SorvelUnitTest ("SafeAudioIngestor", "Audio/Ingest") {}

    /** A PCM WAV whose header claims what the arguments say, followed by
        dataBytes bytes of silence (however many the header claims). */
    static juce::MemoryBlock wavImage (int channels, uint32_t rate, int bits, uint32_t claimedDataBytes, size_t dataBytes)
    {
        juce::MemoryOutputStream out;
        const int blockAlign = channels * bits / 8;
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + claimedDataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) (rate * (uint32_t) blockAlign));
        out.writeShort ((short) blockAlign);
        out.writeShort ((short) bits);
        out.write ("data", 4);
        out.writeInt ((int) claimedDataBytes);
        out.writeRepeatedByte (0, dataBytes);
        return out.getMemoryBlock();
    }

    void runTest() override
    {
        ScopedTestFolder folder ("SafeAudioIngestor");
        SafeAudioIngestorShared shared;
        SafeAudioIngestor own;

        beginTest ("A valid file loads whole with its rate, channels and samples");
        {
            const auto file = writeNoiseWav (folder.child ("ok.wav"), 2, 48000.0, 10000);
            for (auto* ingestor : { (const SafeAudioIngestor*) &shared, (const SafeAudioIngestor*) &own })
            {
                const auto r = ingestor->loadWhole (file, IngestLimits::defaults());
                expect (r.ok, r.message);
                expectEquals (r.buffer.getNumChannels(), 2);
                expectEquals (r.buffer.getNumSamples(), 10000);
                expectEquals (r.sampleRate, 48000.0);
                expectEquals ((int) r.info.decodedBytes, 10000 * 2 * 4);
                expect (r.getChannelLayout() == juce::AudioChannelSet::stereo());
            }
        }

        beginTest ("Hostile and broken files are refused with the typed error and its fixed message");
        {
            struct Case { const char* name; juce::MemoryBlock image; IngestError expected; };
            const Case cases[] = {
                { "claims-more-frames.wav", wavImage (2, 48000, 16, 400000000u, 4000), IngestError::ReadFailed },
                { "many-channels.wav", wavImage (12, 48000, 16, 24000, 24000), IngestError::TooManyChannels },
                { "absurd-rate.wav", wavImage (2, 1000000, 16, 4000, 4000), IngestError::SampleRateOutOfRange },
                { "low-rate.wav", wavImage (2, 4000, 16, 4000, 4000), IngestError::SampleRateOutOfRange },
                { "empty-data.wav", wavImage (2, 48000, 16, 0, 0), IngestError::ZeroLength },
            };

            for (const auto& c : cases)
            {
                const auto file = folder.child (c.name);
                file.replaceWithData (c.image.getData(), c.image.getSize());

                const auto inspected = shared.inspect (file, IngestLimits::defaults());
                expect (! inspected.ok, c.name);
                expectEquals ((int) inspected.error, (int) c.expected, c.name);
                expectEquals (inspected.message, SafeAudioIngestor::describe (c.expected));

                const auto loaded = shared.loadWhole (file, IngestLimits::defaults());
                expect (! loaded.ok && loaded.buffer.getNumSamples() == 0, c.name);

                const auto fromMemory = own.inspectFromMemory (c.image, IngestLimits::defaults());
                expectEquals ((int) fromMemory.error, (int) c.expected, juce::String ("memory ") + c.name);
                expect (shared.openReader (file, IngestLimits::defaults()) == nullptr);
            }

            expectEquals ((int) shared.inspect (folder.child ("none.wav"), IngestLimits::defaults()).error, (int) IngestError::FileMissing);
            const auto text = folder.child ("text.wav");
            text.replaceWithText ("plain text, not audio");
            expectEquals ((int) shared.inspect (text, IngestLimits::defaults()).error, (int) IngestError::UnsupportedFormat);
            expectEquals ((int) own.inspectFromMemory ({}, IngestLimits::defaults()).error, (int) IngestError::FileMissing);
        }

        beginTest ("Limits decide: samples, bytes and the presets");
        {
            const auto file = writeNoiseWav (folder.child ("limits.wav"), 2, 48000.0, 20000);
            auto limits = IngestLimits::defaults();
            limits.maxSamples = 19999;
            expectEquals ((int) shared.inspect (file, limits).error, (int) IngestError::TooManySamples);
            limits = IngestLimits::defaults();
            limits.maxDecodedBytes = 20000 * 2 * 4 - 1;
            expectEquals ((int) shared.inspect (file, limits).error, (int) IngestError::TooManyBytes);

            expectEquals ((int) IngestLimits::defaults().maxChannels, 8);
            expect (IngestLimits::defaults().maxDecodedBytes == 536870912);
            expect (IngestLimits::forIR().maxSampleRate == 384000.0);
            expectEquals (SafeAudioIngestor::describe ((IngestError) 42), juce::String ("Unknown ingest error."));
        }

        beginTest ("A raised cancel flag returns Cancelled and no partial buffer; streaming hands out every sample");
        {
            const auto file = writeNoiseWav (folder.child ("stream.wav"), 1, 48000.0, 5000);
            std::atomic<bool> cancel { true };
            const auto cancelled = shared.loadWhole (file, IngestLimits::defaults(), &cancel);
            expectEquals ((int) cancelled.error, (int) IngestError::Cancelled);
            expectEquals (cancelled.buffer.getNumSamples(), 0);

            int64_t total = 0;
            int chunks = 0;
            const auto streamed = shared.streamChunks (file, 10, IngestLimits::defaults(),
                                                       [&] (const juce::AudioBuffer<float>&, int64_t start, int length)
                                                       {
                                                           expectEquals ((int) start, (int) total);
                                                           total += length;
                                                           ++chunks;
                                                           return true;
                                                       });
            expect (streamed.ok);
            expectEquals ((int) total, 5000);
            expectEquals (chunks, 5);  // block size clamped up to 1024

            const auto stopped = shared.streamChunks (file, 1024, IngestLimits::defaults(),
                                                      [] (const juce::AudioBuffer<float>&, int64_t, int) { return false; });
            expectEquals ((int) stopped.error, (int) IngestError::Cancelled);
        }
    }
};

static SafeAudioIngestorTests safeAudioIngestorTests;

} // namespace sorvel::tests
