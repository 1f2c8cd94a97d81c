#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

namespace sorvel::tests::library
{

/** Builds small RIFF/WAVE files byte by byte, so a test controls every chunk
    (including broken ones) exactly. */
struct WavBuilder
{
    int sampleRate = 48000;
    int channels = 1;
    int frames = 480;
    juce::MemoryBlock bext;                                     ///< empty: no bext chunk
    juce::String ixml;                                          ///< empty: no iXML chunk
    std::vector<std::pair<juce::String, juce::MemoryBlock>> extraChunks; ///< before "data"
    std::optional<juce::MemoryBlock> dataOverride;              ///< raw "data" bytes instead of generated samples

    static void appendChunk (juce::MemoryOutputStream& out, const char* id, const void* data, size_t size)
    {
        out.write (id, 4);
        out.writeInt ((int) size);
        out.write (data, size);
        if ((size & 1) != 0)
            out.writeByte (0);
    }

    juce::MemoryBlock build() const
    {
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);

        juce::MemoryOutputStream fmt;
        fmt.writeShort (1);
        fmt.writeShort ((short) channels);
        fmt.writeInt (sampleRate);
        fmt.writeInt (sampleRate * channels * 2);
        fmt.writeShort ((short) (channels * 2));
        fmt.writeShort (16);
        appendChunk (body, "fmt ", fmt.getData(), fmt.getDataSize());

        if (bext.getSize() > 0)
            appendChunk (body, "bext", bext.getData(), bext.getSize());
        if (ixml.isNotEmpty())
            appendChunk (body, "iXML", ixml.toRawUTF8(), ixml.getNumBytesAsUTF8());
        for (auto& [id, data] : extraChunks)
            appendChunk (body, id.toRawUTF8(), data.getData(), data.getSize());

        if (dataOverride)
        {
            appendChunk (body, "data", dataOverride->getData(), dataOverride->getSize());
        }
        else
        {
            juce::MemoryBlock samples ((size_t) (frames * channels * 2), true);
            auto* s = static_cast<juce::int16*> (samples.getData());
            for (int i = 0; i < frames * channels; ++i)
                s[i] = (juce::int16) ((i * 37) % 2000 - 1000);
            appendChunk (body, "data", samples.getData(), samples.getSize());
        }

        juce::MemoryOutputStream file;
        file.write ("RIFF", 4);
        file.writeInt ((int) body.getDataSize());
        file.write (body.getData(), body.getDataSize());
        return file.getMemoryBlock();
    }

    bool writeTo (const juce::File& f) const
    {
        f.getParentDirectory().createDirectory();
        const auto bytes = build();
        return f.replaceWithData (bytes.getData(), bytes.getSize());
    }
};

/** A bext chunk body (EBU Tech 3285 layout; fields cut to their sizes). */
inline juce::MemoryBlock makeBext (const juce::String& description, const juce::String& originator, const juce::String& reference,
                                   const juce::String& date, const juce::String& time, juce::uint64 timeReference,
                                   const juce::MemoryBlock& umid, const juce::String& codingHistory)
{
    juce::MemoryBlock b (602, true);
    auto* p = static_cast<char*> (b.getData());
    auto put = [p] (int offset, int size, const juce::String& text)
    {
        std::memcpy (p + offset, text.toRawUTF8(), (size_t) juce::jmin (size, (int) text.getNumBytesAsUTF8()));
    };
    put (0, 256, description);
    put (256, 32, originator);
    put (288, 32, reference);
    put (320, 10, date);
    put (330, 8, time);
    for (int i = 0; i < 8; ++i)
        p[338 + i] = (char) ((timeReference >> (8 * i)) & 0xff);
    if (umid.getSize() > 0) // an empty block has no data pointer to copy from
        std::memcpy (p + 348, umid.getData(), juce::jmin ((size_t) 64, umid.getSize()));
    b.append (codingHistory.toRawUTF8(), codingHistory.getNumBytesAsUTF8());
    return b;
}

/** A bext chunk with only a description. */
inline juce::MemoryBlock makeBext (const juce::String& description)
{
    return makeBext (description, {}, {}, {}, {}, 0, {}, {});
}

/** The triangle fixture signal: period 200 frames between -0.4 and +0.4,
    each channel shifted by 17 frames, starting at seed. */
inline juce::AudioBuffer<float> triangleFixture (int channels, int frames, int seed)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < frames; ++n)
        {
            const int k = (seed + 17 * c + n) % 200;
            buffer.setSample (c, n, (float) (k < 100 ? k : 200 - k) / 100.0f * 0.8f - 0.4f);
        }
    return buffer;
}

} // namespace sorvel::tests::library
