#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel
{

/*  Value-tree properties can only hold plain values (text, numbers, booleans)
    if they are to survive the XML form and the JSON converter. Objects,
    arrays and binary blocks are therefore stored as one text that starts with
    a marker naming what follows. These functions turn values into that form
    and back, one value at a time or over whole trees.

    The marker test ignores letter case. A marked text whose JSON does not
    parse stays as it is; a text that merely looks like JSON is never touched.
    Decoding stops 64 levels deep and leaves deeper values encoded.

    Payloads come from saved states and files: the JSON parser recurses once
    per bracket, so a payload longer or more deeply nested than the limits
    below is refused before parsing. It stays as its text, and the tree walks
    report it in their result.

    All functions are pure apart from the in-place tree walks; callable from
    any thread that owns the values (never from the audio thread: they allocate).
*/
namespace codecmarkers
{
    inline constexpr const char* jsonArray  = "__sorvel_json_array__:";
    inline constexpr const char* jsonObject = "__sorvel_json_object__:";
    inline constexpr const char* binary     = "__sorvel_binary__:";
    inline constexpr const char* customJson = "__sorvel_custom_json__:";
}

namespace codeclimits
{
    inline constexpr int maxJsonNestingDepth = 256;              ///< brackets open at once
    inline constexpr int maxJsonTextLength   = 16 * 1024 * 1024; ///< characters of one payload
}

/** Parses JSON from outside the process: a text longer than maxTextLength
    characters, nested deeper than maxJsonNestingDepth or holding a number
    beyond the 64-bit integer range or with more than four exponent digits
    fails with the reason before the parser sees it; otherwise the parser's
    own result. */
juce::Result parseJsonWithLimits (const juce::String& text, juce::var& result,
                                  int maxTextLength = codeclimits::maxJsonTextLength);

/** The stored form of one value: arrays, objects and binary blocks become
    marked texts (their elements encoded first), void and methods the empty
    text, anything else is returned unchanged. Already marked texts are never
    encoded twice. */
juce::var encodeValueForProperty (const juce::var& value);

/** Decodes one marked text (array, object, binary or custom JSON marker); the
    results of the array and object markers are decoded recursively, the
    custom JSON marker's result is returned as parsed. Anything else is
    returned unchanged. */
juce::var decodePropertyValue (const juce::var& value);

/** Decodes marked texts inside value, recursing through arrays and objects;
    stops at depth 64. */
void decodeMarkedValuesInPlace (juce::var& value, int depth);

/** Replaces every property of the tree and of all its descendants by its
    encoding (no undo manager). */
void encodeValueTreeJsonProperties (juce::ValueTree& tree);

/** Decodes every property of the tree and of all its descendants, writing a
    property only when its decoded value differs. Fails, naming the first
    property, when a payload was refused by the limits; every other property
    is still decoded and the refused one keeps its text. */
juce::Result decodeValueTreeJsonProperties (juce::ValueTree& tree);

/** The same walks restricted to arrays and the array marker. */
void encodeArrayProperties (juce::ValueTree& tree);
juce::Result decodeArrayProperties (juce::ValueTree& tree);

/** Single-marker decoders: the input is returned unchanged when it does not
    carry that marker or its payload does not parse. */
juce::var decodeArrayMarker (const juce::var& value);
juce::var decodeObjectMarker (const juce::var& value);
juce::var decodeBinaryMarker (const juce::var& value);

/** The binary branch of the encoder: a binary block becomes its marked text;
    anything else is returned unchanged. */
juce::var encodeBinaryValue (const juce::var& value);

/** The array branch of the encoder: an array becomes its marked JSON;
    anything else is returned unchanged. */
juce::var encodeArrayValue (const juce::var& value);

/** True for a text that carries any of the four markers. */
bool isMarkedValue (const juce::var& value);

/** A deep, independent copy: objects and arrays are re-parsed from their own
    JSON text; void and undefined give void; anything else is copied. */
juce::var detachedVarCopy (const juce::var& value);

} // namespace sorvel
