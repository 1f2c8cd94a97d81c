#include "UcsNameSuggester.h"
#include "UcsCatalog.h"
#include "UcsFilenameParser.h"

namespace sorvel::library
{
namespace
{
constexpr int kUcsConsensusWindow = 5;
constexpr int kUcsMaxNameLength = 64;

const char* const kUcsGenericWords[] = { "untitled", "new recording", "recording", "audio", "track", "export", "bounce" };

/** The part after the last "/" or "\". */
juce::String ucsLeafName (const juce::String& nameOrPath)
{
    const auto cut = juce::jmax (nameOrPath.lastIndexOfChar ('/'), nameOrPath.lastIndexOfChar ('\\'));
    return cut >= 0 ? nameOrPath.substring (cut + 1) : nameOrPath;
}

/** The index of the extension's dot in a leaf name, or -1 (none, or a leading dot). */
int ucsExtensionDot (const juce::String& leaf)
{
    const auto dot = leaf.lastIndexOfChar ('.');
    return dot > 0 ? dot : -1;
}
} // namespace

juce::String makeFxName (const juce::String& text)
{
    juce::String result;
    bool atWordStart = true;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool isDigit = c >= '0' && c <= '9';

        if (! isLetter && ! isDigit)
        {
            atWordStart = true;
            continue;
        }

        if (isLetter && atWordStart && c >= 'a' && c <= 'z')
            result << (juce::juce_wchar) (c - 'a' + 'A');
        else
            result << (juce::juce_wchar) c;

        atWordStart = false;
    }

    return result;
}

bool UcsNameSuggester::isGenericName (const juce::String& name)
{
    const auto text = name.trim().toLowerCase();

    if (text.isEmpty() || text.containsOnly ("0123456789"))
        return true;

    for (auto* word : kUcsGenericWords)
    {
        if (text == word)
            return true;

        if (text.startsWith (word))
        {
            const auto next = text[(int) std::strlen (word)];
            if (next == ' ' || next == '-' || next == '.' || next == '_' || (next >= '0' && next <= '9'))
                return true;
        }
    }

    return false;
}

UcsSuggestion UcsNameSuggester::suggest (const juce::StringArray& keywords, const std::vector<float>& scores,
                                         const juce::String& currentName)
{
    UcsSuggestion suggestion;
    int chosen = -1;

    for (int i = 0; i < keywords.size(); ++i)
    {
        if (keywords[i].isNotEmpty() && isUcsCatId (keywords[i]))
        {
            chosen = i;
            break;
        }
    }

    if (chosen < 0)
        return suggestion;

    suggestion.catId = keywords[chosen];
    suggestion.confidence = (size_t) chosen < scores.size() ? scores[(size_t) chosen] : 0.0f;
    ucsCatIdInfo (suggestion.catId, suggestion.category, suggestion.subCategory);

    int seen = 0;
    for (auto& keyword : keywords)
    {
        juce::String category, subCategory;
        if (keyword.isEmpty() || ! ucsCatIdInfo (keyword, category, subCategory))
            continue;

        if (category == suggestion.category)
            ++suggestion.consensus;

        if (++seen >= kUcsConsensusWindow)
            break;
    }

    const auto leaf = ucsLeafName (currentName);
    const auto dot = ucsExtensionDot (leaf);
    juce::String fxName;

    if (auto parts = UcsFilenameParser::parse (currentName); parts.catId.isNotEmpty() && parts.fxName.isNotEmpty())
        fxName = makeFxName (parts.fxName);

    if (fxName.isEmpty())
    {
        const auto stem = dot >= 0 ? leaf.substring (0, dot) : leaf;

        if (! isGenericName (stem))
        {
            auto words = juce::StringArray::fromTokens (stem, "_", {});
            if (words.size() >= 2 && isCatIdShapeValid (words[0]))
                words.remove (0);
            fxName = makeFxName (words.joinIntoString (" "));
        }
    }

    if (fxName.isEmpty())
        fxName = makeFxName (suggestion.subCategory.toLowerCase());

    for (int i = chosen + 1; fxName.isEmpty() && i < keywords.size(); ++i)
        if (! isUcsCatId (keywords[i]))
            fxName = makeFxName (keywords[i].toLowerCase());

    if (fxName.isEmpty())
        fxName = makeFxName (suggestion.category.toLowerCase());

    if (fxName.isEmpty())
        fxName = "Sound";

    auto name = suggestion.catId + "_" + fxName;
    if (name.length() > kUcsMaxNameLength)
        name = name.substring (0, kUcsMaxNameLength);

    suggestion.suggestedName = name + (dot >= 0 ? leaf.substring (dot) : juce::String());
    suggestion.hasSuggestion = true;
    return suggestion;
}

juce::String buildAutoDescription (const juce::StringArray& keywords, const juce::StringArray& descriptors)
{
    juce::StringArray words;

    for (auto& keyword : keywords)
    {
        juce::String category, subCategory;
        if (keyword.isEmpty() || ! ucsCatIdInfo (keyword, category, subCategory))
            continue;

        for (auto& text : { category, subCategory })
            for (auto& word : juce::StringArray::fromTokens (text, " ", {}))
                if (word.isNotEmpty())
                    words.addIfNotAlreadyThere (word);
    }

    for (auto& descriptor : descriptors)
        if (descriptor.isNotEmpty())
            words.addIfNotAlreadyThere (descriptor);

    return words.joinIntoString (" ");
}

} // namespace sorvel::library
