#include "ClapLabelTable.h"
#include <cstring>

namespace sorvel::library
{
namespace
{
constexpr size_t kClapTableHeaderBytes = 20;

juce::int32 clapTableInt (const juce::uint8* at)
{
    return (juce::int32) juce::ByteOrder::littleEndianInt (at);
}
} // namespace

ClapLabelTable readClapLabelTable (const void* data, size_t size)
{
    const ClapLabelTable invalid;
    if (data == nullptr || size < kClapTableHeaderBytes)
        return invalid;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (std::memcmp (bytes, "CLB1", 4) != 0 || clapTableInt (bytes + 4) != 1)
        return invalid;

    const auto vocabVersion = clapTableInt (bytes + 8);
    const auto numLabels = clapTableInt (bytes + 12);
    const auto dim = clapTableInt (bytes + 16);
    if (numLabels < 0 || dim < 0 || (numLabels > 0 && dim <= 0))
        return invalid;
    // Each label needs at least its length field: an absurd count is refused
    // before anything is reserved for it.
    if ((size - kClapTableHeaderBytes) / 4 < (size_t) numLabels)
        return invalid;

    ClapLabelTable table;
    size_t offset = kClapTableHeaderBytes;
    for (juce::int32 i = 0; i < numLabels; ++i)
    {
        if (size - offset < 4)
            return invalid;
        const auto length = clapTableInt (bytes + offset);
        offset += 4;
        if (length < 0 || (size_t) length > size - offset)
            return invalid;
        table.labels.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + offset), length));
        offset += (size_t) length;
    }

    const auto values = (juce::uint64) numLabels * (juce::uint64) dim;
    if (values > (size - offset) / 4)
        return invalid;

    table.vectors.resize ((size_t) values);
    for (size_t i = 0; i < (size_t) values; ++i)
    {
        const auto bits = juce::ByteOrder::littleEndianInt (bytes + offset + i * 4);
        std::memcpy (&table.vectors[i], &bits, 4);
    }

    table.formatVersion = 1;
    table.vocabVersion = vocabVersion;
    table.dim = dim;
    table.valid = true;
    return table;
}

ClapLabelTable readClapLabelTable (const juce::MemoryBlock& block)
{
    return readClapLabelTable (block.getData(), block.getSize());
}

} // namespace sorvel::library
