// An audio file as the library indexer meets it: the UCS fields of its name,
// the RIFF chunk walk, the framework's WAV reader shown only the fmt, bext and
// data chunks, and the bext/iXML reader.
// The input is the file's bytes; its first line (up to 255 bytes) also serves
// as the file name the UCS parser reads.
#include "FuzzSupport.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <sorvel_core/library/BwfMetadataReader.h>
#include <sorvel_core/library/RiffChunkWalker.h>
#include <sorvel_core/library/UcsFilenameParser.h>
#include <sorvel_core/library/WavCoreStream.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace sorvel::library;

    const auto name = sorvel::fuzz::inputParts (data, juce::jmin (size, (size_t) 255), 2)[0];
    const auto ucs = UcsFilenameParser::parse (name);
    isCatIdShapeValid (ucs.catId);

    const auto file = sorvel::fuzz::writeInputFile ("input.wav", data, size);
    RiffLayout layout;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return 0;
        layout = parseRiffChunks (in, file.getSize());
    }

    if (layout.isRiff && layout.formType == riffFourCC ("WAVE"))
    {
        if (auto view = createWavCoreStream (file, layout))
        {
            juce::WavAudioFormat wav;
            // What the indexer takes from the reader: the format facts and the
            // broadcast-wave texts (it never reads samples here).
            if (std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (view.release(), true)); reader != nullptr)
                reader->metadataValues.getValue ("bwav description", {});
        }
    }

    if (layout.isRiff)
    {
        juce::FileInputStream chunkStream (file);
        if (chunkStream.openedOk())
            readBwfMetadata (layout, chunkStream);
    }
    return 0;
}
