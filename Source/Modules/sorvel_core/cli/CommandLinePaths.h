#pragma once

#include <juce_core/juce_core.h>

/** How command-line arguments that name files or folders become paths: the
    raw text is resolved (home folder, relative paths against the launch
    folder), and the result must be a normalised absolute path before any file
    object is made from it. On Linux the native flavour is the POSIX one;
    Windows spellings (drive letters, UNC shares, device namespaces, paths
    rooted at a backslash) are refused, not guessed at. */
namespace sorvel
{

/** A resolved text: exactly one of path and error is non-empty. */
struct ResolvedPath
{
    juce::String path;
    juce::String error;
};

/** A checked path: on success file is set and error empty; on refusal the
    file is empty (no file object is ever made from a refused text). */
struct CheckedPath
{
    juce::File file;
    juce::String error;
};

enum class PathFlavour : int
{
    Native = 0, ///< used everywhere in the program
    Posix = 1   ///< plain joining without refusals or normalisation (suites)
};

/** The raw text trimmed and unquoted, "~" expanded, a relative text joined to
    base; in the native flavour Windows spellings are refused and the result
    has its "." and ".." segments and doubled separators collapsed. */
ResolvedPath resolvePathArgument (const juce::String& raw, PathFlavour flavour, const juce::String& baseFolder,
                                  const juce::String& homeFolder);

/** "~", "~/rest" (no ".." and no further leading "/" in rest) against the
    home folder; "~name" is refused. */
ResolvedPath expandTildePath (const juce::String& text, PathFlavour flavour, const juce::String& homeFolder);

/** Accepts only an absolute path that is already in normal form: begins with
    "/", no white space at either end, no empty, "." or ".." segment, no
    trailing "/" (except the root), no control character. */
CheckedPath requireNormalizedAbsolutePath (const juce::String& text);

/** base + "/" + rest with the separators between them collapsed to one. */
juce::String joinPosixPath (const juce::String& base, const juce::String& rest);

/** The "." and ".." segments and empty segments of an absolute path removed
    (".." above the root stays at the root). */
juce::String collapsePosixPathSegments (const juce::String& absolutePath);

/** Whether a preset argument names a file rather than a catalog entry. */
bool looksLikePath (const juce::String& value);

/** 0 when the text names a plug-in file (drive or rooted path, "~", a path
    separator, a plug-in file extension), 1 when it is a plug-in identifier
    (an "AudioUnit:" id, a URI, a bare name). Decided on the text alone; the
    command line's --scan-plugin and the plug-in catalogue share it. */
int classifyPluginIdentifier (const juce::String& value);

/** Lenient expansion for the suites: never fails, returns the text unchanged
    when it cannot expand it (no home folder, "..", a user name). */
juce::String expandLeadingTilde (const juce::String& text);

/** A text that begins and ends with a quote (double or single, the two need
    not match) loses those two characters; any other text stays as it is.
    Nothing is trimmed. */
juce::String unquoteArgumentText (const juce::String& text);

} // namespace sorvel
