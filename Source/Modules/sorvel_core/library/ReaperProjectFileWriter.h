#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** One item of a REAPER project: one audio file on the single track. */
struct RppItem
{
    juce::File file;            ///< its full path is written
    double position = 0.0;      ///< seconds from the project start, written as given
    double length = 0.0;        ///< seconds
    juce::String name;
    int channels = 0;           ///< carried with the item, not written: one source per file
};

/** A REAPER project of one track whose items are laid out by the caller. */
struct RppProject
{
    double sampleRate = 48000.0;
    juce::String trackName;
    std::vector<RppItem> items;
};

/** The REAPER project text (LF line ends, no CR, spaces for indentation,
    every "<" block closed by its own ">" line). Cannot fail. */
juce::String buildRpp (const RppProject& project);

/** One text token of a project line: CR and LF become spaces, then the text is
    wrapped in the first delimiter it does not hold (", ', `); when it holds all
    three, its double quotes are dropped. Names may change that way; paths
    must not, see rppKeepsTextIntact. */
juce::String rppQuote (const juce::String& text);

/** True when rppQuote gives the text back unchanged inside its delimiters
    (no CR or LF, not all three delimiters at once). A file path that fails
    this cannot be written into a project without naming another file. */
bool rppKeepsTextIntact (const juce::String& text);

/** Writes the project to a temporary sibling and renames it over the
    destination. Refuses a project whose file paths cannot be quoted intact
    ("writeRpp: file path cannot be quoted: " + path) and a destination that is
    a folder (left in place). Leaves no temporary sibling on any path. */
juce::Result writeRpp (const juce::File& destination, const RppProject& project);

} // namespace sorvel::library
