// The preset document's schema: validation, quick file tests, the empty
// skeleton, metadata and tag reading.

#include "PresetSerializer.h"

#include <sorvel_core/Models/SorvelPresetSchema.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <sorvel_core/utils/ValueTreeJsonCodec.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

#include <optional>

namespace presetFormat = SorvelPresetSchema::Format;

namespace
{
    struct PresetSchemaVersion
    {
        int major = 0, minor = 0;
        int compare (const PresetSchemaVersion& o) const
        {
            if (major != o.major) return major < o.major ? -1 : 1;
            if (minor != o.minor) return minor < o.minor ? -1 : 1;
            return 0;
        }
    };

    /** Digits-only tokens separated by "."; the first two are major and minor. */
    std::optional<PresetSchemaVersion> parsePresetSchemaVersion (const juce::String& text)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty())
            return std::nullopt;

        // Split at every "." keeping empty tokens ("4." and ".4" have one).
        juce::StringArray tokens;
        for (auto rest = trimmed;;)
        {
            const auto dot = rest.indexOfChar ('.');
            if (dot < 0)
            {
                tokens.add (rest);
                break;
            }
            tokens.add (rest.substring (0, dot));
            rest = rest.substring (dot + 1);
        }

        for (const auto& token : tokens)
            if (token.isEmpty() || ! token.containsOnly ("0123456789") || token.length() > 9)
                return std::nullopt;

        PresetSchemaVersion v;
        v.major = tokens[0].getIntValue();
        v.minor = tokens.size() > 1 ? tokens[1].getIntValue() : 0;
        return v;
    }

    juce::String validatePresetMetadata (const juce::ValueTree& metadata)
    {
        if (! metadata.hasType ("metadata"))
            return "Invalid metadata root type";

        if (! metadata.hasProperty ("name"))
            return "Missing preset name";
        const auto name = metadata.getProperty ("name").toString();
        if (name.isEmpty())
            return "Preset name cannot be empty";
        if (name.length() > presetFormat::maxNameLength)
            return "Preset name too long (max " + juce::String (presetFormat::maxNameLength) + " characters)";

        if (metadata.hasProperty ("description")
            && metadata.getProperty ("description").toString().length() > presetFormat::maxDescriptionLength)
            return "Preset description too long (max " + juce::String (presetFormat::maxDescriptionLength) + " characters)";

        const auto tags = metadata.getChildWithName ("tags");
        for (int i = 0; i < tags.getNumChildren(); ++i)
        {
            const auto tag = tags.getChild (i);
            if (! tag.hasType ("tag"))
                return "Invalid tag structure at index " + juce::String (i);
            if (! tag.hasProperty ("value"))
                return "Missing tag value at index " + juce::String (i);
        }

        if (metadata.hasProperty ("rating"))
        {
            const int rating = metadata.getProperty ("rating");
            if (rating < 0 || rating > presetFormat::maxRating)
                return "Invalid rating value (must be 0-5)";
        }

        return {};
    }

    bool presetIdInRange (int id) { return id >= presetFormat::minNodeId && id <= presetFormat::maxNodeId; }

    /** An integer property, or fallback when the value is not a number or numeric text. */
    int presetIntProperty (const juce::ValueTree& tree, const char* name, int fallback)
    {
        const auto value = tree.getProperty (name);
        if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
            return (int) value;
        const auto text = value.toString().trim();
        if (text.isNotEmpty() && (text.containsOnly ("0123456789") || (text.startsWithChar ('-') && text.substring (1).containsOnly ("0123456789") && text.length() > 1)))
            return text.getIntValue();
        return fallback;
    }

    juce::String validatePresetNode (const juce::ValueTree& node)
    {
        if (! node.hasType ("node"))
            return "Invalid node type";
        if (! node.hasProperty ("id"))
            return "Missing node ID";
        const int id = presetIntProperty (node, "id", 0);
        if (! presetIdInRange (id))
            return "Invalid node ID: " + juce::String (id);
        if (! node.hasProperty ("type"))
            return "Missing node type";
        if (node.getProperty ("type").toString().isEmpty())
            return "Node type cannot be empty";

        const auto parameters = node.getChildWithName ("parameters");
        for (int i = 0; i < parameters.getNumChildren(); ++i)
        {
            const auto p = parameters.getChild (i);
            if (! p.hasType ("PARAM") && ! p.hasType ("parameter"))
                return "Invalid parameter type at index " + juce::String (i);
            if (! p.hasProperty ("id"))
                return "Missing parameter ID at index " + juce::String (i);
            if (! p.hasProperty ("value"))
                return "Missing parameter value at index " + juce::String (i);
        }
        return {};
    }

    juce::String validatePresetConnection (const juce::ValueTree& c)
    {
        if (! c.hasType ("connection"))
            return "Invalid connection type";
        if (! c.hasProperty ("sourceNodeId"))  return "Missing source node ID";
        if (! c.hasProperty ("sourceChannel")) return "Missing source channel";
        if (! c.hasProperty ("destNodeId"))    return "Missing destination node ID";
        if (! c.hasProperty ("destChannel"))   return "Missing destination channel";

        const int source = presetIntProperty (c, "sourceNodeId", 0);
        if (! presetIdInRange (source))
            return "Invalid source node ID: " + juce::String (source);
        const int dest = presetIntProperty (c, "destNodeId", 0);
        if (! presetIdInRange (dest))
            return "Invalid destination node ID: " + juce::String (dest);
        const int sourceChannel = presetIntProperty (c, "sourceChannel", -1);
        if (sourceChannel < 0)
            return "Invalid source channel: " + juce::String (sourceChannel);
        const int destChannel = presetIntProperty (c, "destChannel", -1);
        if (destChannel < 0)
            return "Invalid destination channel: " + juce::String (destChannel);
        return {};
    }

    juce::String validatePresetGraph (const juce::ValueTree& graph)
    {
        if (! graph.hasType ("graph"))
            return "Invalid graph root type";
        if (! graph.hasProperty ("graphVersion"))
            return "Missing graph version";
        if (graph.getProperty ("graphVersion").toString().trim().isEmpty())
            return "Invalid graph version";

        const auto nodes = graph.getChildWithName ("nodes");
        if (! nodes.isValid())
            return "Missing nodes section";
        for (int i = 0; i < nodes.getNumChildren(); ++i)
            if (auto error = validatePresetNode (nodes.getChild (i)); error.isNotEmpty())
                return "Node validation failed at index " + juce::String (i) + ": " + error;

        const auto connections = graph.getChildWithName ("connections");
        if (! connections.isValid())
            return "Missing connections section";
        for (int i = 0; i < connections.getNumChildren(); ++i)
            if (auto error = validatePresetConnection (connections.getChild (i)); error.isNotEmpty())
                return "Connection validation failed at index " + juce::String (i) + ": " + error;

        return {};
    }

    /** The root of a preset file, or an invalid tree for any failure of the quick tests. */
    juce::ValueTree readPresetRootForQuickTest (const juce::File& file)
    {
        if (! file.existsAsFile() || file.getSize() > presetFormat::maxFileBytes)
            return {};

        juce::var json;
        if (sorvel::parseJsonWithLimits (file.loadFileAsString(), json).failed() || json.getDynamicObject() == nullptr)
            return {};

        return sorvel::jsonVarToValueTree (json, presetFormat::maxTreeDepth);
    }

    void addPresetTag (juce::StringArray& tags, const juce::var& element, bool warnOnBareString)
    {
        if (element.isVoid() || element.isUndefined())
            return;

        const auto text = (element.getDynamicObject() != nullptr) ? element.getProperty ("value", {}).toString() : element.toString();
        if (text.isEmpty())
            return;

        if (warnOnBareString && ! (element.getDynamicObject() != nullptr)
            && sorvel::shouldEmitThrottled ("PresetSerializer:preset-tags-bare-string:" + text, 60000))
            sorvel::logLine (2, "PresetSerializer", "Preset metadata tags contains a bare string tag value; preserving it.");

        tags.add (text);
    }
}

juce::String PresetSerializer::validateSchema (const juce::ValueTree& preset, juce::StringArray* notes)
{
    if (! isPresetRootType (preset))
        return juce::String ("Invalid root element - expected ") + presetFormat::rootType;

    if (! preset.hasProperty ("formatVersion"))
        return "Missing format version";

    const auto versionText = preset.getProperty ("formatVersion").toString();
    const auto version = parsePresetSchemaVersion (versionText);
    if (! version)
        return "Unsupported format version: " + versionText;

    const auto order = version->compare (*parsePresetSchemaVersion (presetFormat::formatVersion));

    if (! preset.hasProperty ("schemaHash"))
        return "Missing schema hash";
    const auto hash = preset.getProperty ("schemaHash").toString().trim();
    if (hash.isEmpty())
        return "Missing schema hash";

    if (order <= 0)
    {
        if (hash != presetFormat::schemaHash)
            return "Invalid schema hash - preset may be corrupted";
    }
    else if (notes != nullptr)
    {
        notes->add ("This preset uses a newer schema (version " + versionText
                    + "); loading best-effort. Re-saving on this build will downgrade it to " + presetFormat::formatVersion + ".");
    }

    const auto metadata = preset.getChildWithName ("metadata");
    if (metadata.isValid())
        if (auto error = validatePresetMetadata (metadata); error.isNotEmpty())
            return "Metadata validation failed: " + error;

    const auto graph = preset.getChildWithName ("graph");
    if (! graph.isValid())
        return "Missing graph section";
    if (auto error = validatePresetGraph (graph); error.isNotEmpty())
        return "Graph validation failed: " + error;

    return {};
}

juce::Result PresetSerializer::validateGraphSection (const juce::ValueTree& preset)
{
    const auto graph = preset.getChildWithName ("graph");
    if (! graph.isValid())
        return juce::Result::fail ("Missing nodes section: graph section is missing");

    const auto nodes = graph.getChildWithName ("nodes");
    if (! nodes.isValid())
        return juce::Result::fail ("Missing nodes section: 'nodes' container not found in graph data");

    for (int i = 0; i < nodes.getNumChildren(); ++i)
        if (nodes.getChild (i).getProperty ("type").toString().isEmpty())
            return juce::Result::fail ("Node type cannot be empty for node " + juce::String (i));

    const auto connections = graph.getChildWithName ("connections");
    if (! connections.isValid())
        return juce::Result::fail ("Missing connections section");

    for (int i = 0; i < connections.getNumChildren(); ++i)
    {
        const auto c = connections.getChild (i);
        if (! c.hasProperty ("sourceNodeId"))
            return juce::Result::fail ("Missing source node ID for connection " + juce::String (i));
        if (! c.hasProperty ("destNodeId"))
            return juce::Result::fail ("Missing destination node ID for connection " + juce::String (i));
    }

    return juce::Result::ok();
}

bool PresetSerializer::isPresetRootType (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return false;

    const auto type = tree.getType().toString();
    if (! type.startsWith (presetFormat::rootTypePrefix))
        return false;

    const auto digits = type.substring (juce::String (presetFormat::rootTypePrefix).length());
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return false;

    // A long run of digits is a very large number, not an overflow.
    const auto significant = digits.trimCharactersAtStart ("0");
    return significant.length() > 9 || significant.getIntValue() >= presetFormat::minimumRootVersion;
}

bool PresetSerializer::isValidPresetFile (const juce::File& file)
{
    const auto root = readPresetRootForQuickTest (file);
    return isPresetRootType (root) && root.hasProperty ("formatVersion")
        && root.getProperty ("formatVersion").toString() == presetFormat::formatVersion;
}

bool PresetSerializer::isCurrentFormat (const juce::File& file)
{
    return isValidPresetFile (file);
}

juce::ValueTree PresetSerializer::createEmptyPresetTree (const juce::String& name, const juce::String& author)
{
    const auto now = (juce::int64) juce::Time::currentTimeMillis();

    juce::ValueTree root (presetFormat::rootType);
    root.setProperty ("formatVersion", presetFormat::formatVersion, nullptr);
    root.setProperty ("schemaHash", presetFormat::schemaHash, nullptr);
    root.setProperty ("createdTimestamp", now, nullptr);
    root.setProperty ("modifiedTimestamp", now, nullptr);

    juce::ValueTree metadata ("metadata");
    metadata.setProperty ("name", name, nullptr);
    metadata.setProperty ("description", juce::String(), nullptr);
    metadata.setProperty ("category", juce::String(), nullptr);
    metadata.setProperty ("author", author, nullptr);
    metadata.setProperty ("rating", 0, nullptr);
    metadata.setProperty ("isReadOnly", false, nullptr);
    metadata.setProperty ("creationTime", now, nullptr);
    metadata.setProperty ("lastUsedTime", now, nullptr);
    metadata.appendChild (juce::ValueTree ("tags"), nullptr);
    root.appendChild (metadata, nullptr);

    juce::ValueTree graph ("graph");
    graph.setProperty ("graphVersion", presetFormat::formatVersion, nullptr);
    graph.appendChild (juce::ValueTree ("nodes"), nullptr);
    graph.appendChild (juce::ValueTree ("connections"), nullptr);
    root.appendChild (graph, nullptr);

    return root;
}

bool PresetSerializer::readMetadata (const juce::ValueTree& metadata, PresetInfo& info)
{
    if (! metadata.hasType ("metadata"))
        return false;

    info.name = metadata.getProperty ("name", {}).toString();
    info.description = metadata.getProperty ("description", {}).toString();
    info.category = metadata.getProperty ("category", {}).toString();
    info.author = metadata.getProperty ("author", {}).toString();
    if (metadata.hasProperty ("isReadOnly"))
        info.isReadOnly = (bool) metadata.getProperty ("isReadOnly");
    info.curated = (bool) metadata.getProperty ("curated", false);
    info.verifiedBy = metadata.getProperty ("verifiedBy", {}).toString();
    info.macroCount = juce::jmax (0, (int) metadata.getProperty ("macroCount", 0));
    info.worstSafety = juce::jlimit (0, 3, (int) metadata.getProperty ("worstSafety", 0));
    if (const auto version = metadata.getProperty ("formatVersion", {}).toString(); version.isNotEmpty())
        info.formatVersion = version;
    info.isJsonFormat = true;
    if (const auto created = (juce::int64) metadata.getProperty ("creationTime", (juce::int64) 0); created > 0)
        info.creation = juce::Time (created);
    if (const auto used = (juce::int64) metadata.getProperty ("lastUsedTime", (juce::int64) 0); used > 0)
        info.lastUsed = juce::Time (used);

    info.tags.clear();
    for (const auto& tag : metadata.getChildWithName ("tags"))
        if (const auto value = tag.getProperty ("value", {}).toString(); tag.hasType ("tag") && value.isNotEmpty())
            info.tags.add (value);

    return true;
}

juce::StringArray PresetSerializer::parseTags (const juce::var& tags)
{
    juce::StringArray result;

    if (auto* array = tags.getArray())
    {
        for (const auto& element : *array)
            addPresetTag (result, element, false);
    }
    else if (tags.getDynamicObject() != nullptr)
    {
        const auto inner = tags.getProperty ("tag", {});
        if (auto* innerArray = inner.getArray())
            for (const auto& element : *innerArray)
                addPresetTag (result, element, false);
        else
            addPresetTag (result, inner, true);
    }
    else if (tags.isString())
    {
        addPresetTag (result, tags, true);
    }

    return result;
}
