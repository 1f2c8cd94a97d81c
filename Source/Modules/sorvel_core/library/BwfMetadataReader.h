#pragma once

#include "RiffChunkWalker.h"

namespace sorvel::library
{

/** The broadcast-wave (bext) and iXML values of one file. */
struct BwfMetadata
{
    juce::String bextDescription, bextOriginator, bextOriginatorReference, bextOriginationDate, bextOriginationTime;
    juce::uint64 bextTimeReference = 0;   ///< samples since midnight
    bool hasTimeReference = false;
    juce::String bextCodingHistory;
    juce::String bextUmid;                ///< 128 upper-case hex digits, or empty for a zero UMID
    juce::String ixmlProject, ixmlScene, ixmlTake, ixmlNote;
    juce::int32 ixmlCircled = -1;         ///< 1 circled, 0 not circled, -1 no CIRCLED element
    juce::String ixmlTrackListJson;       ///< JSON array of {"index","name"}, or empty
    juce::String ixmlUserTags;
    juce::String ixmlUserJson;            ///< JSON object of the USER children, or empty
    bool hasBext = false;
    bool hasIxml = false;
    juce::String ixmlProblem;             ///< why an iXML chunk was left unread (too deep, too many elements, a DTD), else empty
};

/** Reads the first bext and the first iXML chunk of a RIFF file. A missing,
    unreadable or non-RIFF file gives the empty record; broken, truncated or
    oversized metadata gives empty fields, never a failure. */
BwfMetadata readBwfMetadata (const juce::File& file);

/** The same over a walk already made and a stream on the same file. */
BwfMetadata readBwfMetadata (const RiffLayout& layout, juce::InputStream& stream);

/** Fills the bext part of the record from the chunk (at most 4 MiB read). */
void parseBextChunk (juce::InputStream& stream, const RiffChunk& chunk, BwfMetadata& record);

/** Fills the iXML part of the record from the chunk (at most 16 MiB read).
    Markup nested deeper than 64 levels, holding more than 100,000 elements or
    a document type declaration is not parsed: the record then says why in
    ixmlProblem. Bytes that are not UTF-8 are read as U+FFFD. */
void parseIxmlChunk (juce::InputStream& stream, const RiffChunk& chunk, BwfMetadata& record);

} // namespace sorvel::library
