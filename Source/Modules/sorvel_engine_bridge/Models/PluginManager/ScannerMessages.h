#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** What travels between the scanner child and its parent inside one
    framework message block: int32 type, int32 payload length in UTF-8
    bytes (both little-endian), then the payload without a terminator. */
enum ScanMessageType
{
    ScanRequest = 1,   ///< parent to child: JSON {"file", "format"}
    ScanResult = 2,    ///< child to parent: the "plugins" XML document
    ScanError = 3      ///< child to parent: a plain error text
};

/** The block for one message. */
juce::MemoryBlock createScanMessage (int type, const juce::String& text);

/** Reads a block; false (outputs untouched or partly set) when it is shorter
    than its header, its length is negative or runs past the block. Bytes
    after the payload are ignored. */
bool parseMessage (const juce::MemoryBlock& block, int& type, juce::String& text);

} // namespace sorvel
