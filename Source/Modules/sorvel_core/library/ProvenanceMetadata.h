#pragma once

#include "CombineSource.h"
#include "RecallRegistry.h"
#include <juce_audio_formats/juce_audio_formats.h>

/** What a file the library produces carries about where it came from: the
    broadcast-wave pairs the framework's WAV writer turns into a bext chunk,
    and an iXML document appended afterwards by injectIxmlChunk. The
    recall record's provenance policy decides what leaves the building. */
namespace sorvel::library
{

/** The private pair under which the builders hand the iXML document to the
    producer; the WAV writer never stores it. */
inline constexpr const char* kIxmlDocumentKey = "__SORVEL_IXML_DOCUMENT__";

/** The source as the provenance names it: the display alias, else the file
    name of the relative path, else "unknown source". */
juce::String describeProvenanceSource (const RecallRecord& record);

/** The bext pairs and the iXML document of a render; empty under
    "none_public", without any trace of the source under "redacted_external". */
juce::StringPairArray buildRenderProvenanceMetadata (const RecallRecord& record, juce::uint64 timeReference, bool hasTimeReference);

/** The render's iXML document on one line; empty under "none_public". */
juce::String buildRenderProvenanceIxml (const RecallRecord& record);

/** The bext pairs of a combined file (description naming the first source
    and the count, originator "Tolvane <version>", the first 32 characters of
    the combine id as reference, a coding history with the output format)
    and its iXML document. A time of 0 means now. */
juce::StringPairArray buildCombineMetadata (const std::vector<CombineSource>& sources, const CombineSpec& spec,
                                            const juce::String& combineId, juce::int64 timeMs);

/** The combine's iXML document on one line: the operation, the combine id,
    the output format and every source in order with its id, relative path
    and content hash. */
juce::String buildCombineProvenanceIxml (const std::vector<CombineSource>& sources, const CombineSpec& spec,
                                         const juce::String& combineId);

/** Appends the document as an iXML chunk: the file is copied to a sibling
    "<stem>__ixml_<8 hex>.tmp", extended there, re-walked and renamed over
    the target, so the target is never half-written. An empty document
    changes nothing. Only RIFF/WAVE files are accepted. */
juce::Result injectIxmlChunk (const juce::File& target, const juce::String& document);

} // namespace sorvel::library
