#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** A resolved file name after the final clean-up: value is '/'-separated
    (a '/' names a sub-folder below the output folder); rejected means the
    input was refused and value is empty. */
struct FilenameSanitizeResult
{
    juce::String value;
    juce::String error;
    bool changed = false;
    bool rejected = false;
};

/** Removes control characters, shell and file-system specials and ".." pairs;
    separators stay only when allowSeparators; spaces become '_' unless
    preserveSpaces. Trailing spaces and dots and leading spaces are trimmed. */
juce::String sanitizeFilenameCharacters (const juce::String& text, bool allowSeparators, bool preserveSpaces);

/** One name component: the characters above with separators removed, and a
    leading '_' in front of a device name such as "con" or "COM1". */
juce::String sanitizeFilenameComponent (const juce::String& text, bool preserveSpaces);

/** The part before the first dot, upper-cased, is CON, PRN, AUX, NUL, COM1-9 or LPT1-9. */
bool isWindowsReservedName (const juce::String& name);

/** The final clean-up of a whole resolved file name; "." and ".." segments are refused. */
FilenameSanitizeResult sanitizeResolvedFilenameTemplate (const juce::String& text, bool preserveSpaces);

/** Whether a path-token value names a usable folder: absolute, no ".."
    segment, no control character. Characters legal in folder names, such as
    "(" or "&", are kept; on refusal reason says why. */
bool isPathTokenValueValid (const juce::String& value, juce::String& reason);

namespace SorvelUtils
{
    /** Whether a user-token value may go into a file name or a relative path.
        The first rule that applies refuses it and sets reason: a ".." anywhere,
        a drive letter, an absolute path (any leading '/' or '\\', or a second
        character ':'), then the first of the shell metacharacters
        ` $ ; | & < > ( ) { } [ ] ! that occurs. "subdir/file" and names with
        spaces are safe. On success reason is left as it was. */
    bool isTokenValueSafe (const juce::String& value, juce::String& reason);

    /** A cleaned copy of a token value: control characters, ".." pairs,
        separators and shell and file-system specials removed, spaces and dots
        trimmed at both ends. Letters, digits, spaces, '-', '_' and single dots
        stay. Never fails; the result may be empty. */
    juce::String sanitizeTokenValue (const juce::String& value);
} // namespace SorvelUtils

} // namespace sorvel
