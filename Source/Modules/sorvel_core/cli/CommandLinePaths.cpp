#include "CommandLinePaths.h"

namespace sorvel
{

namespace
{
bool pathArgIsAsciiLetter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool pathArgHasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

/** The Windows spellings a Linux command line refuses; empty when the text is
    none of them. A backslash elsewhere is an ordinary file-name character. */
juce::String pathArgWindowsSpellingError (const juce::String& path)
{
    const auto slashed = path.replaceCharacter ('/', '\\');
    if (slashed.startsWith ("\\\\?\\") || slashed.startsWith ("\\\\.\\"))
        return "Windows device and extended-length namespace paths are not supported: '" + path + "'.";

    if (path.startsWith ("\\\\"))
        return "UNC path '" + path + "' is not supported on Linux; mount the share and use its absolute path such as '/mnt/share/file.wav'.";

    if (path.length() >= 2 && path[1] == ':' && pathArgIsAsciiLetter (path[0]))
        return "Drive path '" + path + "' is not supported on Linux; use an absolute path such as '/audio/file.wav'.";

    if (path.startsWithChar ('\\'))
        return "Backslash-rooted path '" + path + "' is not supported on Linux; use an absolute path such as '/audio/file.wav'.";

    return {};
}
} // namespace

juce::String unquoteArgumentText (const juce::String& text)
{
    // Both ends must carry a quote: a value such as "Mix, Dry",Stems keeps
    // its inner quotes for the list split that follows.
    auto isQuote = [] (juce::juce_wchar c) { return c == '"' || c == '\''; };
    if (text.length() >= 2 && isQuote (text[0]) && isQuote (text.getLastCharacter()))
        return text.substring (1, text.length() - 1);
    return text;
}

juce::String joinPosixPath (const juce::String& base, const juce::String& rest)
{
    if (rest.isEmpty())
        return base;

    const bool baseIsRoot = base == "/";
    auto b = base;
    while (b.endsWithChar ('/'))
        b = b.dropLastCharacters (1);
    auto r = rest;
    while (r.startsWithChar ('/'))
        r = r.substring (1);

    if (b.isNotEmpty())
        return b + "/" + r;
    return baseIsRoot ? "/" + r : r;
}

juce::String collapsePosixPathSegments (const juce::String& absolutePath)
{
    juce::StringArray kept;
    for (auto& segment : juce::StringArray::fromTokens (absolutePath, "/", {}))
    {
        if (segment.isEmpty() || segment == ".")
            continue;
        if (segment == "..")
        {
            if (! kept.isEmpty())
                kept.remove (kept.size() - 1);
            continue;
        }
        kept.add (segment);
    }
    return "/" + kept.joinIntoString ("/");
}

ResolvedPath expandTildePath (const juce::String& text, PathFlavour flavour, const juce::String& homeFolder)
{
    juce::ignoreUnused (flavour);
    const juce::String noHome ("Current-user home directory is unavailable.");

    if (text == "~")
        return homeFolder.isEmpty() ? ResolvedPath { {}, noHome } : ResolvedPath { homeFolder, {} };

    if (text.startsWith ("~/"))
    {
        const auto rest = text.substring (2);
        if (rest.contains ("..") || rest.startsWithChar ('/'))
            return { {}, "Path traversal is not allowed in tilde-expanded paths: '" + text + "'." };
        if (homeFolder.isEmpty())
            return { {}, noHome };
        return { joinPosixPath (homeFolder, rest), {} };
    }

    return { {}, "Named-user path '" + text + "' is not supported; use '~/' for the current user or an absolute path." };
}

ResolvedPath resolvePathArgument (const juce::String& raw, PathFlavour flavour, const juce::String& baseFolder,
                                  const juce::String& homeFolder)
{
    const auto text = unquoteArgumentText (raw.trim());
    if (text.trim().isEmpty())
        return { {}, "Path is empty." };

    if (flavour == PathFlavour::Native)
        if (auto error = pathArgWindowsSpellingError (text); error.isNotEmpty())
            return { {}, error };

    ResolvedPath result;
    if (text.startsWithChar ('~'))
        result = expandTildePath (text, flavour, homeFolder);
    else
        result.path = text.startsWithChar ('/') ? text : joinPosixPath (baseFolder, text);

    if (flavour == PathFlavour::Native && result.error.isEmpty())
    {
        // The launch folder is absolute by construction; an empty one leaves a
        // relative text, which the normal-form check then refuses.
        if (result.path.startsWithChar ('/'))
            result.path = collapsePosixPathSegments (result.path);
    }
    return result;
}

CheckedPath requireNormalizedAbsolutePath (const juce::String& text)
{
    const bool accepted = text.startsWithChar ('/')
                       && text == text.trim()
                       && ! pathArgHasControlCharacter (text)
                       && collapsePosixPathSegments (text) == text;
    if (! accepted)
        return { {}, "Path '" + text + "' is not a normalized absolute native path." };
    return { juce::File (text), {} };
}

bool looksLikePath (const juce::String& value)
{
    if (value.isEmpty())
        return false;
    if (value.containsChar ('/') || value.containsChar ('\\') || value.startsWithChar ('~'))
        return true;

    const auto dot = value.lastIndexOfChar ('.');
    if (dot > 0)
    {
        const auto extension = value.substring (dot + 1);
        for (auto* known : { "sorvelfx", "sorvel", "json", "xml" })
            if (extension.equalsIgnoreCase (known))
                return true;
    }
    return value.length() >= 2 && value[1] == ':';
}

int classifyPluginIdentifier (const juce::String& value)
{
    if (value.startsWith ("AudioUnit:"))
        return 1;
    if (value.length() >= 2 && pathArgIsAsciiLetter (value[0]) && value[1] == ':')
        return 0;
    if (value.startsWithChar ('~') || value.startsWithChar ('/') || value.startsWithChar ('\\'))
        return 0;

    if (value.length() >= 5 && pathArgIsAsciiLetter (value[0]))
    {
        int i = 1;
        while (i < value.length() && (juce::CharacterFunctions::isLetterOrDigit (value[i]) || value[i] == '+'
                                      || value[i] == '-' || value[i] == '.'))
            ++i;
        if (i > 1 && value.substring (i).startsWith ("://"))
            return 1;
    }

    if (value.containsChar ('/') || value.containsChar ('\\'))
        return 0;
    for (auto* suffix : { ".vst3", ".vst", ".component", ".dll", ".dylib", ".so" })
        if (value.endsWithIgnoreCase (suffix))
            return 0;
    return 1;
}

juce::String expandLeadingTilde (const juce::String& text)
{
    if (! text.startsWithChar ('~'))
        return text;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (! home.isDirectory())
        return text;

    const auto rest = text.substring (1);
    if (rest.contains (".."))
        return text;
    if (rest.isEmpty())
        return home.getFullPathName();
    if (rest.startsWithChar ('/') || rest.startsWithChar ('\\'))
        return home.getFullPathName() + rest;
    return text;
}

} // namespace sorvel
