#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Writes a preset file (".sorvelfx"): the payload with LF line ends only,
    through a temporary sibling that then replaces the destination in one
    step, so the destination is either the old file or the whole new one.
    Refused, before anything is written: a destination whose folder no longer
    resolves to a non-empty anchor folder (compared exactly, as the canonical
    form; the anchor may be given canonical or not), a folder that cannot be
    created or written, a write-protected existing file, and a payload that is
    empty after normalising. Nothing is logged; the failure text says why.
    Any thread but the audio thread. */
juce::Result writeSorvelfxAtomic (const juce::File& destination, const juce::String& payload,
                                  const juce::String& anchorDirectory);

/** Copies a preset file through writeSorvelfxAtomic, so the copy has LF line
    ends only; a source that is not an existing file is refused. */
juce::Result copySorvelfxNormalized (const juce::File& source, const juce::File& destination,
                                     const juce::String& anchorDirectory);

/** The payload as the writer stores it: every CR LF, then every lone CR, becomes LF. */
juce::String normaliseSorvelfxLineEnds (const juce::String& payload);

} // namespace sorvel
