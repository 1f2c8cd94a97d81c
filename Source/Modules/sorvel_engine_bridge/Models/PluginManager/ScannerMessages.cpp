#include "ScannerMessages.h"

namespace sorvel
{

juce::MemoryBlock createScanMessage (int type, const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (type);

    const auto utf8 = text.toUTF8();
    const auto bytes = (int) utf8.sizeInBytes() - 1;
    out.writeInt (bytes);

    if (bytes > 0)
        out.write (utf8.getAddress(), (size_t) bytes);

    return out.getMemoryBlock();
}

bool parseMessage (const juce::MemoryBlock& block, int& type, juce::String& text)
{
    constexpr size_t headerBytes = 8;

    if (block.getSize() < headerBytes)
        return false;

    const auto* data = static_cast<const char*> (block.getData());
    type = (int) juce::ByteOrder::littleEndianInt (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (data + 4);

    if (length < 0 || block.getSize() < headerBytes + (size_t) length)
        return false;

    text = length == 0 ? juce::String()
                       : juce::String::fromUTF8 (data + headerBytes, length);
    return true;
}

} // namespace sorvel
