#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace sorvel
{

/** How much structure an XML text from outside may have before it reaches the
    framework's parser, which recurses once per level and keeps every element. */
struct XmlStructureLimits
{
    int maxDepth = 64;
    int maxElements = 100000;
};

/** Why the markup must not reach the XML parser, or empty when it may: too
    deep, too many elements, a document type declaration (its entities may
    refer to themselves, which the parser follows without end), an entity
    other than the five predefined ones and whole character references, a
    processing instruction after the first element start or an unterminated
    comment. The text is walked as the parser walks it, in one pass, without
    recursion. text is the UTF-8 of a juce::String (what the parser will get)
    and size its length. */
juce::String xmlStructureRefusal (const char* text, size_t size, XmlStructureLimits limits);

/** The framework's parser behind the structure check: null when the text is
    refused (reason says why) or does not parse (reason empty). */
std::unique_ptr<juce::XmlElement> parseXmlBounded (const juce::String& text, XmlStructureLimits limits,
                                                   juce::String* reason = nullptr);

} // namespace sorvel
