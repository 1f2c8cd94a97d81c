#include "ValueTreeJsonConverter.h"

#include "JsonWriter.h"
#include "ValueTreeJsonCodec.h"

#include <map>
#include <vector>

namespace sorvel
{
namespace
{
const juce::Identifier typeKey ("$$type$$");
const juce::Identifier origKeysKey ("$$origKeys$$");
constexpr const char* userOrigKeys = "__user_origKeys__";
constexpr const char* escapedKeyPrefix = "__k_";

/** An Identifier for any text; the empty text gives the empty Identifier
    (constructing one from "" is an assertion in the framework). */
juce::Identifier keyFor (const juce::String& text)
{
    return text.isEmpty() ? juce::Identifier() : juce::Identifier (text);
}

bool hasTypeMarker (const juce::var& value)
{
    auto* object = value.getDynamicObject();
    return object != nullptr && object->hasProperty (typeKey);
}

//==============================================================================
// toJson

struct ToJsonFrame
{
    juce::ValueTree tree;
    int depth = 0;
    juce::DynamicObject::Ptr object;
    std::map<juce::String, juce::Array<juce::var>> childrenByType;
    int nextChild = 0;
};

/** Writes the frame's properties onto its new object (steps b-e). */
void writeProperties (ToJsonFrame& frame)
{
    auto& object = *frame.object;
    const auto& tree = frame.tree;
    object.setProperty (typeKey, tree.getType().toString());

    std::map<juce::String, juce::String> originalKeys;
    juce::var userValue;
    bool hasUserValue = false;
    bool origKeysIsRecord = false;

    if (tree.hasProperty (origKeysKey))
    {
        const auto decoded = decodePropertyValue (tree.getProperty (origKeysKey));
        if (auto* record = decoded.getDynamicObject(); record != nullptr && record->getProperties().size() > 0)
        {
            for (auto& entry : record->getProperties())
            {
                if (entry.name.toString() == userOrigKeys)
                {
                    userValue = entry.value;
                    hasUserValue = true;
                }
                else
                {
                    originalKeys[entry.name.toString()] = entry.value.toString();
                }
            }
            origKeysIsRecord = hasUserValue || ! originalKeys.empty();
        }
    }

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (name == origKeysKey && origKeysIsRecord)
            continue;

        auto value = decodePropertyValue (tree.getProperty (name));
        if (value.isBinaryData())
            value = ValueTreeJsonConverter::encodeBinaryValueAsJson (*value.getBinaryData());

        const auto mapped = originalKeys.find (name.toString());
        const auto key = mapped != originalKeys.end() ? keyFor (mapped->second) : name;
        object.setProperty (key, value);
    }

    if (hasUserValue)
        object.setProperty (origKeysKey, userValue);
}

/** Writes the grouped children onto the object (step 5). */
void writeChildren (ToJsonFrame& frame)
{
    for (auto& [type, children] : frame.childrenByType)
    {
        if (children.size() == 1)
            frame.object->setProperty (keyFor (type), children.getReference (0));
        else
            frame.object->setProperty (keyFor (type), juce::var (children));
    }
}

//==============================================================================
// fromJson

/** True when every value below the root lies at most maxDepth deep (the
    root's own values at depth 1). One pass with an explicit stack. */
bool withinDepth (const juce::var& root, int maxDepth)
{
    std::vector<std::pair<const juce::var*, int>> pending;
    pending.push_back ({ &root, 0 });

    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();

        if (depth > maxDepth)
            return false;

        if (auto* object = value->getDynamicObject())
        {
            for (auto& entry : object->getProperties())
                pending.push_back ({ &entry.value, depth + 1 });
        }
        else if (auto* array = value->getArray())
        {
            for (auto& element : *array)
                pending.push_back ({ &element, depth + 1 });
        }
    }

    return true;
}

juce::String jsonText (const juce::var& value)
{
    return json::toString (value);
}

juce::ValueTree fromJsonValue (const juce::var& json, int depth, int maxDepth);

void appendTyped (juce::ValueTree& parent, const juce::var& json, int depth, int maxDepth)
{
    auto child = fromJsonValue (json, depth, maxDepth);
    if (child.isValid())
        parent.appendChild (child, nullptr);
}

void readParameterContainer (juce::ValueTree& container, juce::DynamicObject& object, int depth, int maxDepth)
{
    for (auto& entry : object.getProperties())
    {
        const auto key = entry.name.toString();
        if (entry.name == typeKey)
            continue;

        if (key != "PARAM" && key != "parameter")
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", key, nullptr);
            auto* inner = entry.value.getDynamicObject();
            param.setProperty ("value", inner != nullptr && inner->hasProperty ("value") ? inner->getProperty ("value") : entry.value, nullptr);
            container.appendChild (param, nullptr);
        }
        else if (auto* array = entry.value.getArray())
        {
            for (auto& element : *array)
                appendTyped (container, element, depth + 1, maxDepth);
        }
        else if (entry.value.getDynamicObject() != nullptr)
        {
            appendTyped (container, entry.value, depth + 1, maxDepth);
        }
    }
}

juce::ValueTree fromJsonValue (const juce::var& json, int depth, int maxDepth)
{
    auto* object = json.getDynamicObject();
    if (depth > maxDepth || object == nullptr || ! object->hasProperty (typeKey))
        return {};

    const auto type = object->getProperty (typeKey).toString();
    if (type.isEmpty())
        return {};

    juce::ValueTree tree { juce::Identifier (type) };

    if (ValueTreeJsonConverter::isParameterContainerType (type))
    {
        readParameterContainer (tree, *object, depth, maxDepth);
        return tree;
    }

    auto originalKeys = std::make_unique<juce::DynamicObject>();
    bool carriedOrigKeys = false;

    for (auto& entry : object->getProperties())
    {
        if (entry.name == typeKey)
            continue;

        const auto key = entry.name.toString();
        auto name = entry.name;

        if (! juce::Identifier::isValidIdentifier (key))
        {
            const auto stored = ValueTreeJsonConverter::escapeKey (key);
            originalKeys->setProperty (stored, key);
            name = juce::Identifier (stored);
        }

        if (name == origKeysKey)
            carriedOrigKeys = true;

        const auto& value = entry.value;

        if (ValueTreeJsonConverter::isBinaryEnvelope (value))
        {
            bool ok = false;
            const auto block = ValueTreeJsonConverter::decodeBinaryValueFromJson (value, ok);
            if (ok)
                tree.setProperty (name, block, nullptr);
        }
        else if (key == "customData" && value.getDynamicObject() != nullptr)
        {
            tree.setProperty (name, juce::String (codecmarkers::customJson) + jsonText (value), nullptr);
        }
        else if (hasTypeMarker (value))
        {
            appendTyped (tree, value, depth + 1, maxDepth);
        }
        else if (auto* array = value.getArray())
        {
            if (! array->isEmpty() && hasTypeMarker (array->getReference (0)))
            {
                for (auto& element : *array)
                    appendTyped (tree, element, depth + 1, maxDepth);
            }
            else
            {
                auto text = jsonText (value);
                tree.setProperty (name, juce::String (codecmarkers::jsonArray) + (text.isEmpty() ? juce::String ("[]") : text), nullptr);
            }
        }
        else
        {
            tree.setProperty (name, value, nullptr);
        }
    }

    if (originalKeys->getProperties().size() > 0)
    {
        if (carriedOrigKeys)
            originalKeys->setProperty (userOrigKeys, tree.getProperty (origKeysKey));

        tree.setProperty (origKeysKey, juce::String (codecmarkers::customJson) + jsonText (juce::var (originalKeys.release())), nullptr);
    }

    return tree;
}
} // namespace

//==============================================================================
juce::var ValueTreeJsonConverter::toJson (const juce::ValueTree& tree, int maxDepth)
{
    if (! tree.isValid())
        return {};

    std::vector<ToJsonFrame> stack;
    stack.push_back ({ tree, 0, nullptr, {}, 0 });

    while (! stack.empty())
    {
        auto& frame = stack.back();

        if (frame.object == nullptr)
        {
            if (frame.depth > maxDepth)
                return {};

            frame.object = new juce::DynamicObject();
            writeProperties (frame);
        }

        if (frame.nextChild < frame.tree.getNumChildren())
        {
            const auto child = frame.tree.getChild (frame.nextChild++);
            const auto childType = child.getType().toString();

            if (isParameterContainerType (childType))
            {
                auto parameters = parametersToJson (child);
                parameters.getDynamicObject()->setProperty (typeKey, childType);
                frame.childrenByType[childType].add (parameters);
            }
            else
            {
                const int childDepth = frame.depth + 1;
                stack.push_back ({ child, childDepth, nullptr, {}, 0 });   // frame is invalid from here
            }
            continue;
        }

        writeChildren (frame);
        juce::var result (frame.object.get());
        const auto type = frame.tree.getType().toString();
        stack.pop_back();

        if (stack.empty())
            return result;

        stack.back().childrenByType[type].add (result);
    }

    return {};
}

juce::ValueTree ValueTreeJsonConverter::fromJson (const juce::var& json, int maxDepth)
{
    if (maxDepth < 0 || ! hasTypeMarker (json) || ! withinDepth (json, maxDepth))
        return {};

    return fromJsonValue (json, 0, maxDepth);
}

juce::var ValueTreeJsonConverter::encodeBinaryValueAsJson (const juce::MemoryBlock& block)
{
    auto* envelope = new juce::DynamicObject();
    envelope->setProperty ("__type", "binary");
    envelope->setProperty ("encoding", "base64");
    envelope->setProperty ("size", (juce::int64) block.getSize());
    envelope->setProperty ("data", block.getSize() > 0 ? block.toBase64Encoding() : juce::String());
    return juce::var (envelope);
}

bool ValueTreeJsonConverter::isBinaryEnvelope (const juce::var& value)
{
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return false;

    const auto type = object->getProperty ("__type");
    const auto encoding = object->getProperty ("encoding");
    return type.isString() && encoding.isString()
        && type.toString().equalsIgnoreCase ("binary") && encoding.toString().equalsIgnoreCase ("base64")
        && object->hasProperty ("data");
}

juce::MemoryBlock ValueTreeJsonConverter::decodeBinaryValueFromJson (const juce::var& value, bool& ok)
{
    ok = false;
    if (! isBinaryEnvelope (value))
        return {};

    auto* object = value.getDynamicObject();
    const auto data = object->getProperty ("data").toString();
    if (data.isEmpty())
    {
        ok = true;
        return {};
    }

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (data))
        return block;

    if (object->hasProperty ("size"))
    {
        const auto size = (juce::int64) object->getProperty ("size");
        if (size >= 0 && size != (juce::int64) block.getSize())
            return {};
    }

    ok = true;
    return block;
}

juce::var ValueTreeJsonConverter::parametersToJson (const juce::ValueTree& container)
{
    auto* result = new juce::DynamicObject();

    for (const auto& child : container)
    {
        const auto type = child.getType().toString();
        juce::String key;
        juce::var value;

        if (type == "PARAM" || type == "parameter")
        {
            key = child.getProperty ("id").toString();
            value = child.getProperty ("value");
        }
        else if (child.hasProperty ("value") && child.getNumChildren() == 0)
        {
            key = type;
            value = child.getProperty ("value");
        }
        else
        {
            continue;
        }

        if (value.isBinaryData())
            value = encodeBinaryValueAsJson (*value.getBinaryData());

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("value", value);
        result->setProperty (keyFor (key), juce::var (entry));
    }

    return juce::var (result);
}

bool ValueTreeJsonConverter::isParameterContainerType (const juce::String& typeName)
{
    return typeName == "PARAMETERS" || typeName == "Parameters" || typeName == "parameters";
}

juce::String ValueTreeJsonConverter::escapeKey (const juce::String& key)
{
    juce::String stored (escapedKeyPrefix);
    const auto utf8 = key.toRawUTF8();
    for (size_t i = 0; utf8[i] != 0; ++i)
        stored << juce::String::toHexString ((int) (unsigned char) utf8[i]).paddedLeft ('0', 2);
    return stored;
}

juce::var valueTreeToJsonVar (const juce::ValueTree& tree, int maxDepth)
{
    return ValueTreeJsonConverter::toJson (tree, maxDepth);
}

juce::ValueTree jsonVarToValueTree (const juce::var& json, int maxDepth)
{
    return ValueTreeJsonConverter::fromJson (json, maxDepth);
}

} // namespace sorvel
