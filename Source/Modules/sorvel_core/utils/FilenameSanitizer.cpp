#include "FilenameSanitizer.h"

namespace sorvel
{

namespace
{
    bool filenameSanitizerIsSpecial (juce::juce_wchar c)
    {
        return juce::String ("!\"$&()*;<>?[]`{|}").containsChar (c);
    }
} // namespace

juce::String sanitizeFilenameCharacters (const juce::String& text, bool allowSeparators, bool preserveSpaces)
{
    juce::String out;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        if (c < 32) continue;
        if (c == ' ') { out += preserveSpaces ? juce::String (" ") : juce::String ("_"); continue; }
        if (filenameSanitizerIsSpecial (c)) continue;
        if (c == '.')
        {
            if (*p == '.') { ++p; continue; }
            out += ".";
            continue;
        }
        if (c == '/' || c == '\\' || c == ':')
        {
            if (allowSeparators) out += juce::String::charToString (c);
            continue;
        }
        out += juce::String::charToString (c);
    }
    return out.trimCharactersAtEnd (" .").trimCharactersAtStart (" ");
}

bool isWindowsReservedName (const juce::String& name)
{
    auto base = name.upToFirstOccurrenceOf (".", false, false);
    if (base.isEmpty()) base = name;
    base = base.toUpperCase();

    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    return base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT")) && base[3] >= '1' && base[3] <= '9';
}

juce::String sanitizeFilenameComponent (const juce::String& text, bool preserveSpaces)
{
    auto s = sanitizeFilenameCharacters (text, false, preserveSpaces);
    return isWindowsReservedName (s) ? "_" + s : s;
}

FilenameSanitizeResult sanitizeResolvedFilenameTemplate (const juce::String& text, bool preserveSpaces)
{
    FilenameSanitizeResult r;
    if (text.isEmpty())
        return r;

    auto segments = juce::StringArray::fromTokens (text.replaceCharacter ('\\', '/'), "/", {});
    segments.removeEmptyStrings (false);

    juce::StringArray kept;
    for (auto& segment : segments)
    {
        if (segment == "." || segment == "..")
        {
            r.error = "filename template contains path-traversal segment '" + segment + "'";
            r.rejected = true;
            return r;
        }
        auto s = sanitizeFilenameComponent (segment, preserveSpaces);
        if (s != segment) r.changed = true;
        if (s.isEmpty()) continue;
        if (s == "." || s == "..")
        {
            r.error = "filename template segment resolved to '" + s + "' after sanitization";
            r.rejected = true;
            return r;
        }
        kept.add (s);
    }

    r.value = kept.joinIntoString ("/");
    r.changed = r.changed || r.value != text;
    return r;
}

bool isPathTokenValueValid (const juce::String& value, juce::String& reason)
{
    if (value.isEmpty()) { reason = "the folder is empty"; return false; }
    if (value.length() > 4096) { reason = "the folder path is longer than 4096 characters"; return false; }
    for (auto p = value.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() < 32) { reason = "the folder path contains a control character"; return false; }
    if (! juce::File::isAbsolutePath (value)) { reason = "the folder must be an absolute path"; return false; }
    for (auto& segment : juce::StringArray::fromTokens (value, "/", {}))
        if (segment == "..") { reason = "the folder path contains a '..' segment"; return false; }
    return true;
}

namespace SorvelUtils
{

bool isTokenValueSafe (const juce::String& value, juce::String& reason)
{
    if (value.contains (".."))
    {
        reason = "contains path traversal pattern '..'";
        return false;
    }

    if (value.length() >= 2 && value[1] == ':' && juce::CharacterFunctions::isLetter (value[0]))
    {
        reason = "contains Windows drive letter";
        return false;
    }

    // Every leading '/' is absolute here: "//etc" and "/" name the root just
    // as "/etc" does, so they are refused too rather than let through.
    if (value.startsWithChar ('/') || value.startsWithChar ('\\') || (value.length() >= 2 && value[1] == ':'))
    {
        reason = "contains absolute path";
        return false;
    }

    for (auto c : juce::String ("`$;|&<>(){}[]!"))
    {
        if (value.containsChar (c))
        {
            reason = "contains shell metacharacter '" + juce::String::charToString (c) + "'";
            return false;
        }
    }

    // A juce::String ends at its first NUL, so a value read as text can never
    // carry one; readers of raw bytes refuse NUL before they build the string.
    return true;
}

juce::String sanitizeTokenValue (const juce::String& value)
{
    return sanitizeFilenameCharacters (value, false, true).trimCharactersAtStart (" .").trimCharactersAtEnd (" .");
}

} // namespace SorvelUtils

} // namespace sorvel
