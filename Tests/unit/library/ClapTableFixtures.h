#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::tests::library
{

/** Writes a "CLB1" label table: header, length-prefixed labels, then the
    rows, every number little-endian (the layout the offline baker writes). */
inline juce::MemoryBlock makeClapLabelTable (int formatVersion, int vocabVersion, int dim,
                                             const juce::StringArray& labels, const std::vector<float>& rows)
{
    juce::MemoryOutputStream out;
    out.write ("CLB1", 4);
    out.writeInt (formatVersion);
    out.writeInt (vocabVersion);
    out.writeInt (labels.size());
    out.writeInt (dim);
    for (auto& label : labels)
    {
        out.writeInt ((int) label.getNumBytesAsUTF8());
        out.write (label.toRawUTF8(), label.getNumBytesAsUTF8());
    }
    for (float v : rows)
        out.writeFloat (v);
    return out.getMemoryBlock();
}

/** The 98-byte table the offline baker writes in its self-test, byte for byte. */
inline juce::MemoryBlock bakerClapLabelTable()
{
    static const juce::uint8 bytes[] = {
        'C','L','B','1', 1,0,0,0, 7,0,0,0, 3,0,0,0, 4,0,0,0,
        7,0,0,0, 'W','E','A','P','G','u','n',
        3,0,0,0, 'A','M','B',
        8,0,0,0, 'F','O','O','T','S','t','e','p',
        0x00,0x00,0x80,0x3f, 0,0,0,0, 0,0,0,0, 0,0,0,0,
        0,0,0,0, 0x00,0x00,0x80,0x3f, 0,0,0,0, 0,0,0,0,
        0x00,0x00,0x00,0x3f, 0x00,0x00,0x00,0x3f, 0x00,0x00,0x00,0x3f, 0x00,0x00,0x00,0x3f
    };
    return juce::MemoryBlock (bytes, sizeof (bytes));
}

} // namespace sorvel::tests::library
