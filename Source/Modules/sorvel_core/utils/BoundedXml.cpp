#include "BoundedXml.h"
#include <cstdint>
#include <cstring>

namespace sorvel
{

namespace
{
/** True when the "&#" at from starts a whole character reference: decimal or
    "x" and hexadecimal digits, then ";", naming a character from 1 to
    U+10FFFF. The parser reads past the end of the text behind a cut one. */
bool boundedXmlIsCharacterReference (const char* text, size_t from, size_t size) noexcept
{
    auto i = from + 2;
    const bool hex = i < size && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;

    std::uint32_t value = 0;
    size_t digits = 0;
    for (; i < size && text[i] != ';'; ++i, ++digits)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[i])
                              : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0 || digits >= 8)
            return false;
        value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
    }
    return i < size && digits > 0 && value > 0 && value <= 0x10FFFF;
}

/** The framework parser's name characters: its own table below 160, letters
    and digits above. */
bool boundedXmlIsNameChar (juce::juce_wchar c) noexcept
{
    static constexpr std::uint32_t legal[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    if (c >= 0 && c < 160)
        return (legal[c >> 5] & (1u << (c & 31))) != 0;
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

/** Walks a text the way the framework's XML parser does (same steps, same
    character tests, same recovery after errors), without building anything
    and without recursion, counting the elements it would make and how deeply
    it would recurse. Where the parser would loop, read past the text or
    follow entities, the walk refuses instead: a scan that only looked for
    tags could be fooled (a quote inside a comment inside a tag hides what
    follows from it, not from the parser). */
class BoundedXmlWalk
{
public:
    BoundedXmlWalk (const char* text, size_t size, XmlStructureLimits limits) noexcept
        : start (text), end (text + size), p (text), limits (limits) {}

    juce::String run()
    {
        // The header and the prolog, as the parser's document reader takes them.
        skipSpace();
        if (refusal.isEmpty() && startsWith ("<?xml"))
        {
            const auto close = find (offset(), "?>");
            if (close == npos)
                return {}; // the parser stops: malformed header
            p = juce::CharPointer_UTF8 (start + close + 2);
            skipSpace();
        }
        if (refusal.isNotEmpty())
            return refusal;
        if (startsWith ("<!DOCTYPE"))
            return "a document type declaration";

        if (readElement() == Element::open)
            readContent();
        return refusal;
    }

private:
    enum class Element { none, closed, open };
    static constexpr size_t npos = ~(size_t) 0;

    size_t offset() const noexcept { return (size_t) (p.getAddress() - start); }
    bool atEnd() const noexcept { return p.getAddress() >= end || *p.getAddress() == 0; }
    juce::juce_wchar current() const noexcept { return atEnd() ? 0 : *p; }
    char byteAt (size_t ahead) const noexcept { return p.getAddress() + ahead < end ? p.getAddress()[ahead] : 0; }
    void advance() noexcept { if (! atEnd()) ++p; }
    void skipBytes (size_t count) noexcept { p = juce::CharPointer_UTF8 (juce::jmin<const char*> (p.getAddress() + count, end)); }

    bool startsWith (const char* token) const noexcept
    {
        const auto length = std::strlen (token);
        return (size_t) (end - p.getAddress()) >= length && std::memcmp (p.getAddress(), token, length) == 0;
    }

    size_t find (size_t from, const char* token) const noexcept
    {
        const auto length = std::strlen (token);
        const auto size = (size_t) (end - start);
        for (auto i = from; i + length <= size && start[i] != 0; ++i)
            if (std::memcmp (start + i, token, length) == 0)
                return i;
        return npos;
    }

    bool refuse (const juce::String& reason)
    {
        if (refusal.isEmpty())
            refusal = reason;
        return false;
    }

    /** White space, comments and processing instructions, as the parser skips
        them between tokens. False when the walk must stop. */
    bool skipSpace()
    {
        for (;;)
        {
            if (! atEnd())
                p.incrementToEndOfWhitespace();
            if (atEnd() || current() != '<')
                return true;

            if (byteAt (1) == '!' && byteAt (2) == '-' && byteAt (3) == '-')
            {
                const auto close = find (offset() + 4, "-->");
                if (close == npos)
                    return refuse ("an unterminated comment");
                p = juce::CharPointer_UTF8 (start + close + 3);
                continue;
            }
            if (byteAt (1) == '?')
            {
                // Inside an element the parser steps over one while it looks
                // for a child, then rolls back to read text and stops at the
                // same "<?" again, for ever. Only the prolog may have them.
                if (elements > 0)
                    return refuse ("a processing instruction inside an element");
                const auto close = find (offset() + 2, "?>");
                if (close == npos)
                    return refuse ("an unterminated processing instruction");
                p = juce::CharPointer_UTF8 (start + close + 2);
                continue;
            }
            return true;
        }
    }

    /** An entity at the current "&": only the five predefined ones and whole
        character references pass (the parser expands any other to its name,
        skipping to the next ";" and parsing a name that begins with "<" as
        elements). */
    bool readEntity()
    {
        for (auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            if (startsWith (name))
            {
                skipBytes (std::strlen (name));
                return true;
            }
        }
        if (byteAt (1) == '#' && boundedXmlIsCharacterReference (start, offset(), (size_t) (end - start)))
        {
            skipBytes (find (offset(), ";") - offset() + 1);
            return true;
        }
        return refuse (byteAt (1) == '#' ? "a malformed character reference" : "an entity that is not predefined");
    }

    /** A quoted attribute value from its opening quote. */
    bool readQuoted()
    {
        const auto quote = current();
        advance();
        for (;;)
        {
            const auto c = current();
            if (c == 0)
                return true; // unmatched quotes: the parser stops reading
            if (c == quote)
            {
                advance();
                return true;
            }
            if (c == '&')
            {
                if (! readEntity())
                    return false;
                continue;
            }
            advance();
        }
    }

    /** One element from its "<": none (the parser returns nothing), closed
        (a node without children, including every recovery after an error) or
        open (the parser goes on to read its children). */
    Element readElement()
    {
        if (! skipSpace() || atEnd() || current() != '<')
            return Element::none;

        advance();
        if (! boundedXmlIsNameChar (current()))
        {
            if (! skipSpace() || ! boundedXmlIsNameChar (current()))
                return Element::none; // tag name missing
        }

        if (++elements > limits.maxElements)
        {
            refuse ("more than " + juce::String (limits.maxElements) + " elements");
            return Element::none;
        }
        while (boundedXmlIsNameChar (current()))
            advance();

        for (;;)
        {
            if (! skipSpace())
                return Element::none;
            const auto c = current();

            if (c == '/' && byteAt (1) == '>')
            {
                skipBytes (2);
                return Element::closed;
            }
            if (c == '>')
            {
                advance();
                return Element::open;
            }
            if (! boundedXmlIsNameChar (c))
                return Element::closed;

            while (boundedXmlIsNameChar (current()))
                advance();
            if (! skipSpace())
                return Element::none;

            const auto next = current();
            advance();
            if (next != '=')
                return Element::closed;
            if (! skipSpace())
                return Element::none;
            if (current() != '"' && current() != '\'')
                return Element::closed;
            if (! readQuoted())
                return Element::none;
        }
    }

    /** The children of the element just opened, and of every element they
        open, with a depth counter in place of the parser's recursion. */
    void readContent()
    {
        int depth = 1;
        if (depth > limits.maxDepth)
            refuse ("elements nested more than " + juce::String (limits.maxDepth) + " levels deep");

        while (depth > 0 && refusal.isEmpty())
        {
            const auto beforeSpace = p;
            if (! skipSpace() || atEnd())
                return;

            if (current() == '<')
            {
                if (byteAt (1) == '/')
                {
                    if (const auto close = find (offset(), ">"); close != npos)
                        p = juce::CharPointer_UTF8 (start + close + 1);
                    --depth;
                    continue;
                }
                if (startsWith ("<![CDATA["))
                {
                    const auto close = find (offset() + 9, "]]>");
                    if (close == npos)
                        return;
                    p = juce::CharPointer_UTF8 (start + close + 3);
                    continue;
                }

                const auto element = readElement();
                if (element == Element::none)
                    --depth;
                else if (element == Element::open && ++depth > limits.maxDepth)
                    refuse ("elements nested more than " + juce::String (limits.maxDepth) + " levels deep");
                continue;
            }

            // Text, read again from before the white space as the parser does.
            p = beforeSpace;
            for (;;)
            {
                const auto c = current();
                if (c == 0)
                    return;
                if (c == '<')
                {
                    if (byteAt (1) == '!' && byteAt (2) == '-' && byteAt (3) == '-')
                    {
                        const auto close = find (offset() + 4, "-->");
                        if (close == npos)
                            return (void) refuse ("an unterminated comment");
                        p = juce::CharPointer_UTF8 (start + close + 3);
                        continue;
                    }
                    break;
                }
                if (c == '&')
                {
                    if (! readEntity())
                        return;
                    continue;
                }
                advance();
            }
        }
    }

    const char* const start;
    const char* const end;
    juce::CharPointer_UTF8 p;
    const XmlStructureLimits limits;
    int elements = 0;
    juce::String refusal;
};
} // namespace

juce::String xmlStructureRefusal (const char* text, size_t n, XmlStructureLimits limits)
{
    return BoundedXmlWalk (text, n, limits).run();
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
