#include "ValueTreeJsonCodec.h"
#include "JsonWriter.h"

namespace sorvel
{
namespace
{
constexpr int maxDecodeDepth = 64;

bool hasMarker (const juce::var& value, const char* marker)
{
    return value.isString() && value.toString().startsWithIgnoreCase (marker);
}

juce::String payloadAfter (const juce::var& value, const char* marker)
{
    return value.toString().substring ((int) std::strlen (marker));
}

juce::String toJsonText (const juce::var& value)
{
    return json::toString (value);
}

/** A payload the parser may read, or why not (empty when it may). The scan is
    one pass without recursion; brackets inside strings do not count. */
juce::String jsonRefusal (const juce::String& text, int maxTextLength = codeclimits::maxJsonTextLength)
{
    if (text.length() > maxTextLength)
        return "JSON text longer than " + juce::String (maxTextLength) + " characters";

    // The framework's parser gathers the digits of a number in a 64-bit
    // integer without an overflow check: a run of digits beyond that range is
    // refused before it gets there.
    // Its exponent goes into an int, also unchecked: more than four exponent
    // digits (beyond any double) are refused as well.
    static const juce::String largestDigitRun ("9223372036854775807");
    constexpr int largestExponentDigits = 4;
    int depth = 0;
    bool inString = false;
    int digitRun = 0;
    bool exponentRun = false;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    auto runStart = text.getCharPointer();
    for (auto p = text.getCharPointer(); ! p.isEmpty(); beforePrevious = previous, previous = *p, ++p)
    {
        const auto c = *p;
        const bool digit = ! inString && c >= '0' && c <= '9';
        if (digit && digitRun++ == 0)
        {
            runStart = p;
            exponentRun = previous == 'e' || previous == 'E'
                       || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));
        }
        if (! digit || (p + 1).isEmpty())
        {
            const auto runEnd = digit ? p + 1 : p;
            if (digitRun > largestDigitRun.length()
                || (digitRun == largestDigitRun.length() && juce::String (runStart, runEnd).compare (largestDigitRun) > 0))
                return "a number beyond the 64-bit integer range";
            if (exponentRun && digitRun > largestExponentDigits)
                return "a number exponent of more than " + juce::String (largestExponentDigits) + " digits";
            digitRun = 0;
        }
        if (inString)
        {
            if (c == '\\')
            {
                if ((++p).isEmpty())
                    break;
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > codeclimits::maxJsonNestingDepth)
                return "JSON nested deeper than " + juce::String (codeclimits::maxJsonNestingDepth) + " levels";
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return {};
}

/** Parses a payload within the limits; a refused one leaves problem set. */
bool parseJson (const juce::String& text, juce::var& result, juce::String* problem = nullptr)
{
    const auto parsed = parseJsonWithLimits (text, result);
    if (problem != nullptr && parsed.failed() && jsonRefusal (text).isNotEmpty())
        *problem = parsed.getErrorMessage();
    return parsed.wasOk();
}

bool sameValue (const juce::var& a, const juce::var& b)
{
    return a.equalsWithSameType (b);
}

template <typename Fn>
void forEachTreeProperty (juce::ValueTree& tree, Fn&& fn)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        fn (tree, name, tree.getProperty (name));
    }

    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        auto child = tree.getChild (c);
        forEachTreeProperty (child, fn);
    }
}
} // namespace

juce::Result parseJsonWithLimits (const juce::String& text, juce::var& result, int maxTextLength)
{
    if (const auto refusal = jsonRefusal (text, maxTextLength); refusal.isNotEmpty())
        return juce::Result::fail (refusal);

    return juce::JSON::parse (text, result);
}

bool isMarkedValue (const juce::var& value)
{
    return hasMarker (value, codecmarkers::jsonArray)
        || hasMarker (value, codecmarkers::jsonObject)
        || hasMarker (value, codecmarkers::binary)
        || hasMarker (value, codecmarkers::customJson);
}

juce::var encodeBinaryValue (const juce::var& value)
{
    if (auto* block = value.getBinaryData())
        return juce::String (codecmarkers::binary) + block->toBase64Encoding();

    return value;
}

juce::var encodeArrayValue (const juce::var& value)
{
    if (auto* array = value.getArray())
    {
        juce::Array<juce::var> encoded;

        for (auto& element : *array)
            encoded.add (encodeValueForProperty (element));

        auto json = toJsonText (encoded);
        return juce::String (codecmarkers::jsonArray) + (json.isEmpty() ? juce::String ("[]") : json);
    }

    return value;
}

juce::var encodeValueForProperty (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined() || value.isMethod())
        return juce::String();

    if (isMarkedValue (value))
        return value;

    if (value.isBinaryData())
        return encodeBinaryValue (value);

    if (value.isArray())
        return encodeArrayValue (value);

    if (value.isObject())
    {
        auto* object = value.getDynamicObject();

        if (object == nullptr)
            return value.toString();

        juce::DynamicObject::Ptr encoded (new juce::DynamicObject());

        for (auto& property : object->getProperties())
            encoded->setProperty (property.name, encodeValueForProperty (property.value));

        auto json = toJsonText (juce::var (encoded.get()));
        return juce::String (codecmarkers::jsonObject) + (json.isEmpty() ? juce::String ("{}") : json);
    }

    return value;
}

namespace
{
/** One marked JSON text decoded, or the text itself when it does not parse
    (problem then says why when the payload was refused). */
juce::var decodeJsonMarker (const juce::var& value, const char* marker, bool decodeInside, juce::String* problem)
{
    if (! hasMarker (value, marker))
        return value;

    juce::var parsed;
    if (! parseJson (payloadAfter (value, marker), parsed, problem))
        return value;

    if (decodeInside)
        decodeMarkedValuesInPlace (parsed, 0);
    return parsed;
}

juce::var decodeProperty (const juce::var& value, juce::String* problem)
{
    if (! value.isString())
        return value;

    if (hasMarker (value, codecmarkers::jsonArray))
        return decodeJsonMarker (value, codecmarkers::jsonArray, true, problem);

    if (hasMarker (value, codecmarkers::jsonObject))
        return decodeJsonMarker (value, codecmarkers::jsonObject, true, problem);

    if (hasMarker (value, codecmarkers::binary))
        return decodeBinaryMarker (value);

    if (hasMarker (value, codecmarkers::customJson))
        return decodeJsonMarker (value, codecmarkers::customJson, false, problem);

    return value;
}

/** The first refusal of a tree walk, as the walk's result. */
juce::Result treeResult (const juce::String& firstProblem)
{
    return firstProblem.isEmpty() ? juce::Result::ok() : juce::Result::fail (firstProblem);
}
} // namespace

juce::var decodeArrayMarker (const juce::var& value)
{
    return decodeJsonMarker (value, codecmarkers::jsonArray, true, nullptr);
}

juce::var decodeObjectMarker (const juce::var& value)
{
    return decodeJsonMarker (value, codecmarkers::jsonObject, true, nullptr);
}

juce::var decodeBinaryMarker (const juce::var& value)
{
    if (! hasMarker (value, codecmarkers::binary))
        return value;

    auto rest = payloadAfter (value, codecmarkers::binary);
    juce::MemoryBlock block;

    // A text whose payload is not a memory-block text form stays a text.
    if (rest.isNotEmpty() && ! block.fromBase64Encoding (rest))
        return value;

    return juce::var (std::move (block));
}

juce::var decodePropertyValue (const juce::var& value)
{
    return decodeProperty (value, nullptr);
}

void decodeMarkedValuesInPlace (juce::var& value, int depth)
{
    if (depth >= maxDecodeDepth)
        return;

    if (value.isString())
    {
        for (auto* marker : { codecmarkers::jsonArray, codecmarkers::jsonObject })
        {
            if (hasMarker (value, marker))
            {
                juce::var parsed;
                if (parseJson (payloadAfter (value, marker), parsed))
                {
                    // The parsed value takes the text's place at the same
                    // nesting level; its elements are one level deeper.
                    value = parsed;
                    decodeMarkedValuesInPlace (value, depth);
                }
                return;
            }
        }

        if (hasMarker (value, codecmarkers::binary))
        {
            value = decodeBinaryMarker (value);
            return;
        }

        if (hasMarker (value, codecmarkers::customJson))
        {
            juce::var parsed;
            if (parseJson (payloadAfter (value, codecmarkers::customJson), parsed))
            {
                value = parsed;
                decodeMarkedValuesInPlace (value, depth);
            }
        }

        return;
    }

    if (auto* array = value.getArray())
    {
        for (auto& element : *array)
            decodeMarkedValuesInPlace (element, depth + 1);
        return;
    }

    if (auto* object = value.getDynamicObject())
    {
        auto& properties = object->getProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            auto copy = properties.getValueAt (i);
            decodeMarkedValuesInPlace (copy, depth + 1);

            if (! sameValue (copy, properties.getValueAt (i)))
                object->setProperty (properties.getName (i), copy);
        }
    }
}

void encodeValueTreeJsonProperties (juce::ValueTree& tree)
{
    forEachTreeProperty (tree, [] (juce::ValueTree& t, const juce::Identifier& name, const juce::var& v)
    {
        t.setProperty (name, encodeValueForProperty (v), nullptr);
    });
}

juce::Result decodeValueTreeJsonProperties (juce::ValueTree& tree)
{
    juce::String firstProblem;
    forEachTreeProperty (tree, [&firstProblem] (juce::ValueTree& t, const juce::Identifier& name, const juce::var& v)
    {
        juce::String problem;
        auto decoded = decodeProperty (v, &problem);
        if (problem.isNotEmpty() && firstProblem.isEmpty())
            firstProblem = "property \"" + name.toString() + "\" of " + t.getType().toString() + " not loaded: " + problem;
        if (! sameValue (decoded, v))
            t.setProperty (name, decoded, nullptr);
    });
    return treeResult (firstProblem);
}

void encodeArrayProperties (juce::ValueTree& tree)
{
    forEachTreeProperty (tree, [] (juce::ValueTree& t, const juce::Identifier& name, const juce::var& v)
    {
        if (v.isArray())
            t.setProperty (name, encodeArrayValue (v), nullptr);
    });
}

juce::Result decodeArrayProperties (juce::ValueTree& tree)
{
    juce::String firstProblem;
    forEachTreeProperty (tree, [&firstProblem] (juce::ValueTree& t, const juce::Identifier& name, const juce::var& v)
    {
        if (hasMarker (v, codecmarkers::jsonArray))
        {
            juce::String problem;
            auto decoded = decodeJsonMarker (v, codecmarkers::jsonArray, true, &problem);
            if (problem.isNotEmpty() && firstProblem.isEmpty())
                firstProblem = "property \"" + name.toString() + "\" of " + t.getType().toString() + " not loaded: " + problem;
            if (! sameValue (decoded, v))
                t.setProperty (name, decoded, nullptr);
        }
    });
    return treeResult (firstProblem);
}

juce::var detachedVarCopy (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return {};

    if (value.isObject() || value.isArray())
    {
        juce::var parsed;
        // The text is this process's own rendering of a value it already
        // holds, so it is parsed without the limits for outside payloads.
        if (juce::JSON::parse (toJsonText (value), parsed).wasOk())
            return parsed;
        return {};
    }

    return value;
}

} // namespace sorvel
