#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel
{

/**
    The JSON form of a value tree, and back. Graph and preset documents,
    render-context payloads and clipboards are trees; their JSON form is a
    var in which every object that stands for a tree carries its type under
    "$$type$$":
    - properties become members, in property order (marked texts of the
      property codec come out as the arrays, objects or binary envelopes they
      stand for);
    - children are grouped by type (types in code-point order): a type that
      occurs once is a member holding the child's object, several give an
      array in child order;
    - a parameter container ("PARAMETERS", "Parameters", "parameters") is an
      object {id: {"value": v}, ..., "$$type$$": type};
    - binary blocks are envelopes {"__type": "binary", "encoding": "base64",
      "size": n, "data": MemoryBlock text form};
    - a JSON key that cannot be a property name is stored as "__k_" and the
      hex of its UTF-8 bytes, with the original keys kept in "$$origKeys$$".

    Both directions walk with bounded depth and never recurse once per level
    of the input without a bound: toJson uses an explicit stack, fromJson
    measures the whole input before it builds anything. Every caller passes
    the depth limit 128 (defaultMaxDepth).

    Pure functions of their input; nothing is thrown or logged. Any thread but
    the audio thread.
*/
struct ValueTreeJsonConverter
{
    /** The depth limit every caller uses. */
    static constexpr int defaultMaxDepth = 128;

    /** The typed object of the tree; void for an invalid tree or one deeper than maxDepth (root depth 0). */
    static juce::var toJson (const juce::ValueTree& tree, int maxDepth = defaultMaxDepth);

    /** The tree of a typed object; invalid when json is not an object with a
        non-empty "$$type$$", when maxDepth is negative, or when any value lies
        deeper than maxDepth (the root's own values are at depth 1). */
    static juce::ValueTree fromJson (const juce::var& json, int maxDepth = defaultMaxDepth);

    /** The binary envelope of a block. */
    static juce::var encodeBinaryValueAsJson (const juce::MemoryBlock& block);

    /** True for an object whose "__type" is "binary" and "encoding" "base64"
        (letter case ignored) and that has a "data" member. */
    static bool isBinaryEnvelope (const juce::var& value);

    /** The block of an envelope; ok is false (and the block to be dropped)
        when value is no envelope, its data does not decode, or a non-negative
        "size" disagrees with the decoded size. */
    static juce::MemoryBlock decodeBinaryValueFromJson (const juce::var& value, bool& ok);

    /** The JSON form of a parameter container, without its "$$type$$". */
    static juce::var parametersToJson (const juce::ValueTree& container);

    /** True for the three type names of a parameter container. */
    static bool isParameterContainerType (const juce::String& typeName);

    /** The stored property name of a JSON key ("__k_" + hex bytes when the
        key is not a valid property name). */
    static juce::String escapeKey (const juce::String& key);
};

/** The graph document's conversions: ValueTreeJsonConverter with the given limit. */
juce::var valueTreeToJsonVar (const juce::ValueTree& tree, int maxDepth = ValueTreeJsonConverter::defaultMaxDepth);
juce::ValueTree jsonVarToValueTree (const juce::var& json, int maxDepth = ValueTreeJsonConverter::defaultMaxDepth);

} // namespace sorvel
