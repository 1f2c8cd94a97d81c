#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"
#include <sorvel_core/Models/SorvelNodes/output/RenderSettings.h>
#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/JsonWriter.h>
#include <sorvel_core/utils/MetadataPreservationUtility.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>

namespace sorvel::tests
{

namespace
{
    using MPU = MetadataPreservationUtility;

    juce::File metadataTestFolder()
    {
        return TestPaths::ensureDirectory (TestPaths::getSandboxRoot().getChildFile ("SorvelMetadataTests"), "metadata tests");
    }

    /** One WAV file owned by one case; deleted when the case ends. */
    struct TempWavFile
    {
        explicit TempWavFile (const juce::String& prefix)
            : file (metadataTestFolder().getChildFile (prefix + "_" + juce::Uuid().toString() + ".wav"))
        {
            file.deleteFile();
        }

        ~TempWavFile() { if (file.existsAsFile()) file.deleteFile(); }

        bool writeSilentWav (const juce::StringPairArray& pairs = {}) const
        {
            auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
            if (! stream->openedOk())
                return false;
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, pairs, 0));
            if (writer == nullptr)
                return false;
            stream.release();
            juce::AudioBuffer<float> silence (1, 512);
            silence.clear();
            return writer->writeFromAudioSampleBuffer (silence, 0, 512);
        }

        const juce::File file;
        JUCE_DECLARE_NON_COPYABLE (TempWavFile)
    };

    juce::String buildEmbeddedMetadataBlock (const juce::StringPairArray& pairs, const juce::String& previousSoftware)
    {
        auto data = std::make_unique<juce::DynamicObject>();
        for (int i = 0; i < pairs.size(); ++i)
            data->setProperty (pairs.getAllKeys()[i], pairs.getAllValues()[i]);
        auto block = std::make_unique<juce::DynamicObject>();
        block->setProperty ("signature", "SorvelMetadataV1");
        block->setProperty ("previousSoftwareValue", previousSoftware);
        block->setProperty ("data", juce::var (data.release()));
        return json::toString (juce::var (block.release()), json::Spacing::multiLine, 15);
    }

    juce::StringPairArray metadataPairs (std::initializer_list<std::pair<const char*, juce::String>> items)
    {
        juce::StringPairArray pairs (true);
        for (const auto& [key, value] : items)
            pairs.set (key, value);
        return pairs;
    }

    juce::StringPairArray rawWavMetadata (const juce::File& file)
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
        return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
    }

    /** A mono integer-PCM WAV written by hand with two frames, 100 and -100.
        Its INFO list holds an odd-length item ("ab", 3 bytes with its
        terminator, padded to 4 as RIFF requires) followed by "INAM". */
    juce::MemoryBlock metadataHandMadeWav (int bits)
    {
        juce::MemoryOutputStream info;
        info.write ("INFO", 4);
        info.write ("IART", 4); info.writeInt (3); info.write ("ab\0", 3); info.writeByte (0);
        info.write ("INAM", 4); info.writeInt (6); info.write ("Title\0", 6);

        const int bytes = bits / 8;
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);
        body.write ("fmt ", 4); body.writeInt (16);
        body.writeShort (1); body.writeShort (1); body.writeInt (8000); body.writeInt (8000 * bytes);
        body.writeShort ((short) bytes); body.writeShort ((short) bits);
        body.write ("LIST", 4); body.writeInt ((int) info.getDataSize()); body << info.getMemoryBlock();
        body.write ("data", 4); body.writeInt (2 * bytes);
        for (int frame : { 100, -100 })
            body.write (&frame, (size_t) bytes);   // little-endian: the low bytes first

        juce::MemoryOutputStream whole;
        whole.write ("RIFF", 4); whole.writeInt ((int) body.getDataSize()); whole << body.getMemoryBlock();
        return whole.getMemoryBlock();
    }
} // namespace

class MetadataPreservationUtilityTests : public SorvelUnitTest
{
public:
    MetadataPreservationUtilityTests() : SorvelUnitTest ("MetadataPreservationUtility", "Utilities") {}

    /** The negative control hands the WAV writer a RIFF "ISRC" text that is
        not a code, on purpose; the writer asserts on it. */
    std::vector<AssertionLocation> getExpectedAssertions() const override
    {
        return { { "juce_WavAudioFormat.cpp", 1156 } };
    }

    void runTest() override
    {
        using Settings = SorvelNodes::RenderSettings;

        beginTest ("appendMetadataToFile merges metadata instead of replacing it");
        {
            TempWavFile wav ("append_metadata");
            expect (wav.writeSilentWav(), "Failed to create WAV file");
            expect (MPU::rewriteFileWithMetadata (wav.file, metadataPairs ({ { "INAM", "ORIGINAL_VALUE" } })), "Initial metadata write failed");
            expect (MPU::appendMetadataToFile (wav.file, metadataPairs ({ { "SORVEL_LUFS", "-14.0" }, { "SORVEL_PRESET", "Unit Test Preset" } })),
                    "Appending metadata should succeed");
            const auto read = MPU::readMetadata (wav.file);
            expectEquals (read["INAM"], juce::String ("ORIGINAL_VALUE"));
            expectEquals (read["SORVEL_LUFS"], juce::String ("-14.0"));
            expectEquals (read["SORVEL_PRESET"], juce::String ("Unit Test Preset"));
        }

        beginTest ("applyMetadata preserves source metadata and custom entries");
        {
            TempWavFile source ("metadata_source"), destination ("metadata_destination");
            expect (source.writeSilentWav(), "Failed to create source WAV file");
            expect (destination.writeSilentWav(), "Failed to create destination WAV file");
            expect (MPU::rewriteFileWithMetadata (source.file, metadataPairs ({ { "ISRC", "123456" } })), "Unable to seed source metadata");

            Settings settings;
            settings.customMetadata = "INAM=Test Suite\nIENG=Metadata Bot";
            settings.preserveSourceMetadata = true;
            settings.addProcessingInfo = true;
            expect (MPU::applyMetadata (source.file, destination.file, settings), "applyMetadata should succeed");

            const auto read = MPU::readMetadata (destination.file);
            expectEquals (read["ISRC"], juce::String ("123456"));
            const auto isrc = read["international standard recording code"];
            expect (isrc.isEmpty() || isrc.length() == 12,
                    "ISRC read-back must be empty or a valid 12-char code, not a fabricated value. Got: '" + isrc + "'");
            expectEquals (read["INAM"], juce::String ("Test Suite"));
            expectEquals (read["IENG"], juce::String ("Metadata Bot"));
            expect (read["SORVEL_PROCESSED_DATE"].isNotEmpty(), "Processing metadata entries should be present");
        }

        beginTest ("Non-12-char riffInfoSource round-trips without fabricating an ISRC");
        {
            TempWavFile control ("isrc_negative_control");
            {
                // Written with the framework alone: it copies the RIFF text into the broadcast-wave ISRC.
                auto stream = std::make_unique<juce::FileOutputStream> (control.file);
                std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                    stream.get(), 44100.0, 1, 24, metadataPairs ({ { "ISRC", "rec_42" } }), 0));
                expect (writer != nullptr, "Bypass-sanitization writer should succeed");
                if (writer != nullptr)
                {
                    stream.release();
                    juce::AudioBuffer<float> silence (1, 512);
                    silence.clear();
                    writer->writeFromAudioSampleBuffer (silence, 0, 512);
                }
            }
            const auto fabricated = MPU::readMetadata (control.file)["international standard recording code"];
            expectEquals (fabricated, juce::String ("rec_42"),
                          "Negative control: JUCE must currently fabricate ISRC from non-ISRC riffInfoSource. If this changes, "
                          "re-evaluate sanitization need. Got: '" + fabricated + "'");

            const std::pair<const char*, juce::String> rows[] = {
                { "short", "rec_42" },
                { "long", "/Users/anna/Documents/session.ptx" },
                { "whitespace", "   " },
                { "utf8", juce::CharPointer_UTF8 ("s\xc3\xb3urce-fil\xc3\xa9") },
            };
            for (const auto& [label, value] : rows)
            {
                TempWavFile wav (juce::String ("isrc_case_") + label);
                expect (wav.writeSilentWav(), "Failed to create base WAV file");
                expect (MPU::rewriteFileWithMetadata (wav.file, metadataPairs ({ { "ISRC", value } })),
                        "writeMetadataToFile should succeed for case '" + juce::String (label) + "'");
                const auto read = MPU::readMetadata (wav.file);
                const auto isrc = read["international standard recording code"];
                expect (isrc.isEmpty() || isrc.length() == 12, "Sanitized path must not round-trip a fabricated ISRC (case '"
                                                                  + juce::String (label) + "'): got '" + isrc + "'");
                if (value.trim().isNotEmpty() && value.length() != 12)
                    expect (read["ISRC"].isNotEmpty(), "riffInfoSource label must be preserved (case '" + juce::String (label) + "')");
            }
        }

        beginTest ("Sorvel metadata key preserves user edits and restores software");
        {
            TempWavFile wav ("modern_metadata");
            auto pairs = metadataPairs ({ { "INAM", "User Controlled Album" }, { "SORVEL_PRESET", "User Edited Preset" } });
            pairs.set ("SMTD", buildEmbeddedMetadataBlock (metadataPairs ({ { "INAM", "Sorvel Album" }, { "SORVEL_PRESET", "Modern Preset" } }),
                                                           "Sorvel Modern Writer"));
            expect (wav.writeSilentWav (pairs), "Failed to seed WAV metadata");
            const auto read = MPU::readMetadata (wav.file);
            expectEquals (read["INAM"], juce::String ("User Controlled Album"));
            expectEquals (read["SORVEL_PRESET"], juce::String ("Modern Preset"), "Sorvel-managed keys should be refreshed from embedded snapshot");
            expectEquals (read["ISFT"], juce::String ("Sorvel Modern Writer"));
            expect (! read.containsKey ("SMTD"), "Internal metadata tag should not leak into extracted metadata");
        }

        beginTest ("Embedded metadata preserves the Software field for other readers");
        {
            TempWavFile wav ("software_preservation");
            expect (wav.writeSilentWav(), "Failed to seed WAV file");
            expect (MPU::appendMetadataToFile (wav.file, metadataPairs ({ { "ISFT", "Logic Pro X" }, { "SORVEL_LUFS", "-13.5" },
                                                                         { "SORVEL_PRESET", "Glue Bus" } })),
                    "Appending metadata should succeed");
            const auto raw = rawWavMetadata (wav.file);
            expect (raw.size() > 0, "Expected to create WAV reader");
            expectEquals (raw["ISFT"], juce::String ("Logic Pro X"));
            expect (raw["SMTD"].isNotEmpty(), "Sorvel metadata JSON should be embedded in dedicated key");
        }

        struct CollectCase
        {
            const char* name;
            const char* prefix;
            juce::StringPairArray written;
            std::function<void (Settings&)> change;
            bool flag;
            std::function<void (const juce::StringPairArray&)> check;
        };
        const CollectCase collectCases[] = {
            { "collectMetadataForWriter includes static metadata", "collect_static", {}, [] (Settings&) {}, false, [this] (const juce::StringPairArray& m)
              {
                  expect (m.containsKey ("ISFT"), "Should include Software tag");
                  expectEquals (m["ISFT"], juce::String ("Sorvel Audio Processor"), "Software should be Sorvel Audio Processor");
                  expect (m.containsKey ("ICRD"), "Should include DateCreated tag");
                  expect (m.containsKey ("SORVEL_PROCESSED_DATE"), "Should include processing date");
              } },
            { "collectMetadataForWriter preserves source metadata when enabled", "collect_preserve", metadataPairs ({ { "IART", "Test Artist" }, { "INAM", "Test Album" } }),
              [] (Settings& s) { s.preserveSourceMetadata = true; }, true, [this] (const juce::StringPairArray& m)
              {
                  expect (m.containsKey ("IART"), "Should preserve Artist");
                  expectEquals (m["IART"], juce::String ("Test Artist"), "Artist should match source");
                  expect (m.containsKey ("INAM"), "Should preserve Title");
              } },
            { "collectMetadataForWriter skips source metadata when disabled", "collect_skip", metadataPairs ({ { "IART", "Test Artist" } }),
              [] (Settings& s) { s.preserveSourceMetadata = false; }, false, [this] (const juce::StringPairArray& m)
              {
                  expect (! m.containsKey ("IART"), "Should not preserve Artist when disabled");
              } },
            { "collectMetadataForWriter includes processing info when enabled", "collect_procinfo", {}, [] (Settings& s)
              {
                  s.addProcessingInfo = true;
                  s.bitDepth = Settings::BitDepthOption::Depth_24;
                  s.fileFormat = Settings::FileFormat::WAV;
              }, false, [this] (const juce::StringPairArray& m)
              {
                  expect (m.containsKey ("SORVEL_FORMAT"), "Should include format info");
                  expectEquals (m["SORVEL_FORMAT"], juce::String ("WAV"), "Format should match settings");
                  expect (m.containsKey ("SORVEL_PROCESSING_INFO"), "Should include processing info");
              } },
            { "collectMetadataForWriter processes custom metadata templates", "myfile", {}, [] (Settings& s) { s.customMetadata = "INAM=Processed {filename}\nGENR=Test"; }, false,
              [this] (const juce::StringPairArray& m)
              {
                  expect (m.containsKey ("INAM"), "Should include custom Title");
                  expect (m["INAM"].contains ("myfile"), "Should expand {filename} token");
                  expect (m.containsKey ("GENR"), "Should include custom Genre");
                  expectEquals (m["GENR"], juce::String ("Test"), "Genre should match custom value");
              } },
        };
        for (const auto& c : collectCases)
        {
            beginTest (c.name);
            TempWavFile wav (c.prefix);
            const bool written = wav.writeSilentWav (c.written);
            expect (written, c.written.size() > 0 ? "Failed to create WAV file with metadata" : "Failed to create WAV file");
            Settings settings;
            c.change (settings);
            c.check (MPU::collectMetadataForWriter (wav.file, settings, c.flag));
        }

        beginTest ("collectMetadataForWriter handles nonexistent source file gracefully");
        {
            const auto missing = TestPaths::getSandboxRoot().getChildFile ("nonexistent_" + juce::Uuid().toString() + ".wav");
            Settings settings;
            settings.preserveSourceMetadata = true;
            const auto m = MPU::collectMetadataForWriter (missing, settings, true);
            expect (m.containsKey ("ISFT"), "Should include Software despite missing file");
            expect (! m.containsKey ("IART"), "Should not have source metadata from missing file");
        }

        beginTest ("collectMetadataForWriter round-trip: SORVEL_* keys survive write and read");
        {
            TempWavFile wav ("roundtrip");
            Settings settings;
            settings.addProcessingInfo = true;
            settings.bitDepth = Settings::BitDepthOption::Depth_24;
            const auto pairs = MPU::collectMetadataForWriter (juce::File(), settings, false);
            expect (pairs.containsKey ("SMTD"), "collectMetadataForWriter should encode SMTD blob");
            {
                auto stream = std::make_unique<juce::FileOutputStream> (wav.file, 32768);
                expect (stream->openedOk(), "Should create output stream");
                std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 44100.0, 1, 24, pairs, 0));
                expect (writer != nullptr, "Should create writer with metadata");
                if (writer != nullptr)
                {
                    stream.release();
                    juce::AudioBuffer<float> silence (1, 512);
                    silence.clear();
                    expect (writer->writeFromAudioSampleBuffer (silence, 0, 512), "Should write audio data");
                }
            }
            const auto read = MPU::readMetadata (wav.file);
            for (auto key : { "SORVEL_PROCESSED_DATE", "SORVEL_PROCESSOR", "SORVEL_FORMAT", "SORVEL_PROCESSING_INFO" })
                expect (read[key].isNotEmpty(), juce::String (key) + " should survive WAV round-trip");
            expectEquals (read["ISFT"], juce::String ("Sorvel Audio Processor"), "Software field should survive WAV round-trip");
            expect (read["ICRD"].isNotEmpty(), "DateCreated field should survive WAV round-trip");
            expect (! read.containsKey ("SMTD"), "Internal SMTD key should not leak into extracted metadata");
        }

        runBlockAndRewriteCases();
    }

private:
    void runBlockAndRewriteCases()
    {
        using Settings = SorvelNodes::RenderSettings;

        beginTest ("The atomic writer stores the collected block; reading it back hides it");
        {
            TempWavFile wav ("atomic_block");
            Settings settings;
            settings.addProcessingInfo = true;
            AtomicAudioFileWriter::Format format { 44100.0, 1, 24, MPU::collectMetadataForWriter ({}, settings, false), 0 };
            auto result = AtomicAudioFileWriter::write (wav.file, format, [] (juce::AudioFormatWriter& writer)
            {
                juce::AudioBuffer<float> silence (1, 256);
                silence.clear();
                return writer.writeFromAudioSampleBuffer (silence, 0, 256);
            });
            expect (result.wasOk(), result.getErrorMessage());

            juce::MemoryBlock bytes;
            expect (wav.file.loadFileAsData (bytes));
            const std::string_view raw (static_cast<const char*> (bytes.getData()), bytes.getSize());
            expect (raw.find ("SorvelMetadataV1") != std::string_view::npos, "The block's signature must be in the file's bytes");
            const auto read = MPU::readMetadata (wav.file);
            expectEquals (read["ISFT"], juce::String ("Sorvel Audio Processor"));
            expect (read["ICRD"].isNotEmpty());
            expect (! read.containsKey ("SMTD"));
            expectEquals (read["SORVEL_FORMAT"], juce::String ("WAV"));
        }

        beginTest ("A block with another signature is ignored and stays an ordinary pair");
        {
            for (auto signature : { "SorvelMetadataV1", "sorvelmetadatav1", "SorvelMetadataV2", "" })
            {
                const bool genuine = juce::String (signature) == "SorvelMetadataV1";
                TempWavFile wav ("foreign_block");
                auto block = buildEmbeddedMetadataBlock (metadataPairs ({ { "SORVEL_FORMAT", "FLAC" } }), "Other");
                block = block.replace ("SorvelMetadataV1", signature);
                expect (wav.writeSilentWav (metadataPairs ({ { "INAM", "Kept" }, { "SMTD", block } })));
                const auto read = MPU::readMetadata (wav.file);
                expectEquals (read["SORVEL_FORMAT"], juce::String (genuine ? "FLAC" : ""), signature);
                expect (read.containsKey ("SMTD") != genuine, juce::String ("signature '") + signature + "'");
                expectEquals (read["INAM"], juce::String ("Kept"));
            }
        }

        beginTest ("A block of the older layout in the Software field is unpacked");
        {
            TempWavFile wav ("older_layout");
            const auto block = buildEmbeddedMetadataBlock (metadataPairs ({ { "SORVEL_PRESET", "Old" } }), "Other Editor");
            expect (wav.writeSilentWav (metadataPairs ({ { "ISFT", block } })));
            const auto read = MPU::readMetadata (wav.file);
            expectEquals (read["SORVEL_PRESET"], juce::String ("Old"));
            expectEquals (read["ISFT"], juce::String ("Other Editor"));

            auto pairs = metadataPairs ({ { "ISFT", block } });
            MPU::packEmbeddedMetadata (pairs);
            expectEquals (pairs["ISFT"], juce::String ("Other Editor"));
            const auto packedOnce = pairs["SMTD"];
            MPU::packEmbeddedMetadata (pairs);
            expectEquals (pairs["SMTD"], packedOnce, "packing twice changes nothing");
            expectEquals (pairs.size(), 2);
        }

        beginTest ("Custom lines, the directory token and ISRC rules");
        {
            const auto lines = MPU::parseCustomMetadataLines ("a=1\n# b=2\r\n=3\nc =  x y \nd=\nA=2");
            expectEquals (lines.size(), 2);
            expectEquals (lines["a"], juce::String ("2"), "a later line with the same key in another case replaces the value");
            expectEquals (lines["c"], juce::String ("x y"));

            Settings settings;
            expectEquals (MPU::expandCustomMetadataTemplate ("{directory}/{filename_full} {unknown}", juce::File ("/music/live/take.wav"), settings),
                          juce::String ("live/take.wav {unknown}"));

            struct IsrcRow { const char* key; const char* value; const char* expectedLong; bool longPresent; };
            const IsrcRow rows[] = {
                { "international standard recording code", "USRC17607839", "USRC17607839", true },
                { "international standard recording code", "US-RC1-76-07839", "", true },
                { "ISRC", "US-RC1-76-07839", "", true },
                { "ISRC", "USRC17607839", "", false },
            };
            for (const auto& row : rows)
            {
                auto map = metadataPairs ({ { row.key, row.value } });
                MPU::sanitizeIsrcMetadata (map);
                expect (map.containsKey ("international standard recording code") == row.longPresent, row.value);
                expectEquals (map["international standard recording code"], juce::String (row.expectedLong), row.value);
            }
        }

        beginTest ("A rewrite copies the frames unchanged and touches no look-alike temporary file");
        {
            TempWavFile wav ("frames");
            juce::AudioBuffer<float> tone (2, 3000);
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (0, i, std::sin ((float) i * 0.05f) * 0.7f), tone.setSample (1, i, (float) (i % 97) / 128.0f - 0.3f);
            expect (AtomicAudioFileWriter::write (wav.file, { 48000.0, 2, 24, {}, 0 }, [&] (juce::AudioFormatWriter& w)
                    { return w.writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()); }).wasOk());

            auto readFrames = [] (const juce::File& f)
            {
                auto reader = createReaderForFile (f);
                std::vector<int> frames ((size_t) (reader != nullptr ? reader->lengthInSamples * 2 : 0));
                if (reader != nullptr)
                {
                    std::vector<int> left ((size_t) reader->lengthInSamples), right (left.size());
                    int* channels[] = { left.data(), right.data() };
                    reader->read (channels, 2, 0, (int) left.size(), false);
                    for (size_t i = 0; i < left.size(); ++i)
                        frames[2 * i] = left[i], frames[2 * i + 1] = right[i];
                }
                return frames;
            };
            const auto before = readFrames (wav.file);

            const auto bystander = wav.file.getSiblingFile (wav.file.getFileNameWithoutExtension() + "_temp.wav");
            bystander.replaceWithText ("unrelated");
            expect (MPU::rewriteFileWithMetadata (wav.file, metadataPairs ({ { "INAM", "Frames" } })));
            expectEquals (bystander.loadFileAsString(), juce::String ("unrelated"));
            bystander.deleteFile();

            expect (! before.empty() && before == readFrames (wav.file), "the audio frames must be copied unchanged");
            expectEquals (MPU::readMetadata (wav.file)["INAM"], juce::String ("Frames"));
            expectEquals (metadataTestFolder().findChildFiles (juce::File::findFiles, false, "*.part-*").size(), 0);
        }

        beginTest ("Lossy files, missing files and empty pairs are refused and left alone");
        {
            const auto ogg = metadataTestFolder().getChildFile ("lossy_" + juce::Uuid().toString() + ".ogg");
            const bool oggWritten = AtomicAudioFileWriter::write (ogg, { 44100.0, 1, 16, {}, 5 }, [] (juce::AudioFormatWriter& w)
            {
                juce::AudioBuffer<float> tone (1, 4410);
                for (int i = 0; i < tone.getNumSamples(); ++i)
                    tone.setSample (0, i, std::sin ((float) i * 0.1f) * 0.5f);
                return w.writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
            }).wasOk();
            expect (oggWritten, "an Ogg fixture must be writable");
            juce::MemoryBlock before, after;
            ogg.loadFileAsData (before);
            expect (! MPU::rewriteFileWithMetadata (ogg, metadataPairs ({ { "INAM", "x" } })), "a lossy file must not be re-encoded");
            ogg.loadFileAsData (after);
            expect (before == after);
            ogg.deleteFile();

            TempWavFile wav ("refusals");
            expect (! MPU::rewriteFileWithMetadata (wav.file, metadataPairs ({ { "INAM", "x" } })));
            expect (wav.writeSilentWav());
            expect (! MPU::rewriteFileWithMetadata (wav.file, juce::StringPairArray()));
            Settings nothing;
            nothing.preserveSourceMetadata = nothing.addProcessingInfo = false;
            const auto modified = wav.file.getLastModificationTime();
            expect (MPU::applyMetadata (wav.file, wav.file, nothing));
            expect (wav.file.getLastModificationTime() == modified);
        }

        beginTest ("An odd-length INFO item from another program does not hide the items after it");
        {
            const auto file = metadataTestFolder().getChildFile ("odd_item_" + juce::Uuid().toString() + ".wav");
            const auto wav16 = metadataHandMadeWav (16);
            expect (file.replaceWithData (wav16.getData(), wav16.getSize()));
            const auto read = MPU::readMetadata (file);
            expectEquals (read["IART"], juce::String ("ab"));
            expectEquals (read["INAM"], juce::String ("Title"));
            file.deleteFile();
        }

        beginTest ("A 32-bit integer WAV is refused: it could only be rewritten as float");
        {
            const auto file = metadataTestFolder().getChildFile ("int32_" + juce::Uuid().toString() + ".wav");
            const auto wav32 = metadataHandMadeWav (32);
            expect (file.replaceWithData (wav32.getData(), wav32.getSize()));
            expectEquals (MPU::readMetadata (file)["INAM"], juce::String ("Title"), "the fixture must be readable");
            expect (! MPU::rewriteFileWithMetadata (file, metadataPairs ({ { "INAM", "x" } })));
            juce::MemoryBlock after;
            file.loadFileAsData (after);
            expect (after == wav32, "the refused file is left byte for byte");
            file.deleteFile();
        }
    }
};

static MetadataPreservationUtilityTests metadataPreservationUtilityTests;

} // namespace sorvel::tests
