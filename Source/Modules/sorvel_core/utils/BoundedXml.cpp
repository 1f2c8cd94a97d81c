#include "BoundedXml.h"
#include <cstring>

namespace sorvel
{

namespace
{
/** Position of the first occurrence of token at or after from, or size. */
size_t boundedXmlFindToken (const char* text, size_t from, size_t size, const char* token) noexcept
{
    const auto length = std::strlen (token);
    for (auto i = from; i + length <= size; ++i)
        if (std::memcmp (text + i, token, length) == 0)
            return i;
    return size;
}
} // namespace

juce::String xmlStructureRefusal (const char* text, size_t n, XmlStructureLimits limits)
{
    int depth = 0, elements = 0;
    size_t i = 0;

    while (i < n)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        const auto rest = n - i;
        if (rest >= 4 && std::memcmp (text + i, "<!--", 4) == 0)
        {
            i = boundedXmlFindToken (text, i + 4, n, "-->") + 3;
            continue;
        }
        if (rest >= 9 && std::memcmp (text + i, "<![CDATA[", 9) == 0)
        {
            i = boundedXmlFindToken (text, i + 9, n, "]]>") + 3;
            continue;
        }
        if (rest >= 2 && text[i + 1] == '?')
        {
            i = boundedXmlFindToken (text, i + 2, n, "?>") + 2;
            continue;
        }
        if (rest >= 2 && text[i + 1] == '!')
            return "a document type declaration";

        const bool closing = rest >= 2 && text[i + 1] == '/';
        char quote = 0;
        size_t j = i + 1;
        for (; j < n; ++j)
        {
            if (quote != 0)
            {
                if (text[j] == quote)
                    quote = 0;
            }
            else if (text[j] == '"' || text[j] == '\'')
            {
                quote = text[j];
            }
            else if (text[j] == '>')
            {
                break;
            }
        }

        if (closing)
        {
            depth = juce::jmax (0, depth - 1);
        }
        else if (j >= n || text[j - 1] != '/')
        {
            if (++depth > limits.maxDepth)
                return "elements nested more than " + juce::String (limits.maxDepth) + " levels deep";
        }

        if (! closing && ++elements > limits.maxElements)
            return "more than " + juce::String (limits.maxElements) + " elements";

        i = j + 1;
    }

    return {};
}

std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::String& text, XmlStructureLimits limits, juce::String* reason)
{
    const auto* utf8 = text.toRawUTF8();
    auto refusal = xmlStructureRefusal (utf8, std::strlen (utf8), limits);
    if (reason != nullptr)
        *reason = refusal;
    return refusal.isEmpty() ? juce::parseXML (text) : nullptr;
}

} // namespace sorvel
