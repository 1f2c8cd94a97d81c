#include "UcsFilenameParser.h"

namespace sorvel::library
{
namespace
{
bool isAsciiLetter (juce::juce_wchar c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit (juce::juce_wchar c) noexcept  { return c >= '0' && c <= '9'; }
} // namespace

bool isCatIdShapeValid (const juce::String& text)
{
    if (text.isEmpty() || ! isAsciiLetter (text[0]))
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isAsciiLetter (*p) && ! isAsciiDigit (*p))
            return false;

    return true;
}

UcsFilenameParts UcsFilenameParser::parse (const juce::String& fileName)
{
    auto stem = fileName;
    const auto dot = fileName.lastIndexOfChar ('.');
    const auto separator = juce::jmax (fileName.lastIndexOfChar ('\\'), fileName.lastIndexOfChar ('/'));
    if (dot > separator && dot > 0)
        stem = fileName.substring (0, dot);

    if (stem.isEmpty())
        return {};

    juce::StringArray tokens;
    tokens.addTokens (stem, "_", {});   // keeps empty tokens between underscores
    if (! isCatIdShapeValid (tokens[0]))
        return {};

    UcsFilenameParts parts;
    parts.catId = tokens[0];
    parts.category = parts.catId;

    for (int i = 1; i + 1 < parts.catId.length(); ++i)
    {
        const auto c = parts.catId[i], d = parts.catId[i + 1];
        if (c >= 'A' && c <= 'Z' && d >= 'a' && d <= 'z')
        {
            parts.category = parts.catId.substring (0, i);
            parts.subcategory = parts.catId.substring (i);
            break;
        }
    }

    parts.fxName = tokens[1];
    parts.creatorId = tokens[2];
    parts.sourceId = tokens[3];
    return parts;
}

} // namespace sorvel::library
