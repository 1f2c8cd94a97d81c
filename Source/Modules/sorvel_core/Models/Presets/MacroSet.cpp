#include "MacroSet.h"

#include <cmath>
#include <map>
#include <set>

namespace sorvel
{
int parseCurveType (const juce::String& name)
{
    if (name.equalsIgnoreCase ("exponential"))
        return 1;
    if (name.equalsIgnoreCase ("logarithmic"))
        return 2;
    if (name.equalsIgnoreCase ("sCurve") || name.equalsIgnoreCase ("s_curve"))
        return 3;
    return 0;
}
}

namespace sorvel::macro
{

juce::String curveName (MacroCurve curve)
{
    switch (curve)
    {
        case MacroCurve::exponential: return "exponential";
        case MacroCurve::logarithmic: return "logarithmic";
        case MacroCurve::sCurve:      return "sCurve";
        case MacroCurve::linear:
        default:                      return "linear";
    }
}

float MacroTarget::mapValue (float knob) const
{
    const float span = srcMax - srcMin;
    float t = span == 0.0f ? 0.0f : (knob - srcMin) / span;
    t = juce::jlimit (0.0f, 1.0f, t);

    if (invert)
        t = 1.0f - t;
    t = juce::jlimit (0.0f, 1.0f, t);

    float c = t;
    switch (curve)
    {
        case MacroCurve::exponential: c = t * t; break;
        case MacroCurve::logarithmic: c = 1.0f - (1.0f - t) * (1.0f - t); break;
        case MacroCurve::sCurve:      c = 3.0f * t * t - 2.0f * t * t * t; break;
        case MacroCurve::linear:
        default:                      break;
    }

    return dstMin + (dstMax - dstMin) * c;
}

juce::ValueTree MacroTarget::toValueTree() const
{
    juce::ValueTree tree ("macroTarget");
    tree.setProperty ("nodeId", nodeId, nullptr);
    tree.setProperty ("paramId", paramId, nullptr);
    tree.setProperty ("srcMin", srcMin, nullptr);
    tree.setProperty ("srcMax", srcMax, nullptr);
    tree.setProperty ("dstMin", dstMin, nullptr);
    tree.setProperty ("dstMax", dstMax, nullptr);
    tree.setProperty ("curve", curveName (curve), nullptr);
    tree.setProperty ("invert", invert, nullptr);
    return tree;
}

MacroTarget MacroTarget::fromValueTree (const juce::ValueTree& tree)
{
    MacroTarget target;
    target.nodeId = (int) tree.getProperty ("nodeId", 0);
    target.paramId = tree.getProperty ("paramId", {}).toString();
    target.srcMin = (float) tree.getProperty ("srcMin", target.srcMin);
    target.srcMax = (float) tree.getProperty ("srcMax", target.srcMax);
    target.dstMin = (float) tree.getProperty ("dstMin", target.dstMin);
    target.dstMax = (float) tree.getProperty ("dstMax", target.dstMax);
    target.curve = static_cast<MacroCurve> (parseCurveType (tree.getProperty ("curve", "linear").toString()));
    target.invert = (bool) tree.getProperty ("invert", false);
    return target;
}

juce::ValueTree Macro::toValueTree() const
{
    juce::ValueTree tree ("macro");
    tree.setProperty ("id", id, nullptr);
    tree.setProperty ("label", label, nullptr);
    tree.setProperty ("unit", unit, nullptr);
    tree.setProperty ("min", min, nullptr);
    tree.setProperty ("max", max, nullptr);
    tree.setProperty ("default", defaultValue, nullptr);
    tree.setProperty ("variable", variable, nullptr);
    tree.setProperty ("variationAmount", variationAmount, nullptr);
    for (const auto& target : targets)
        tree.appendChild (target.toValueTree(), nullptr);
    return tree;
}

Macro Macro::fromValueTree (const juce::ValueTree& tree)
{
    Macro macro;
    macro.id = tree.getProperty ("id", macro.id).toString();
    macro.label = tree.getProperty ("label", macro.label).toString();
    macro.unit = tree.getProperty ("unit", macro.unit).toString();
    macro.min = (float) tree.getProperty ("min", macro.min);
    macro.max = (float) tree.getProperty ("max", macro.max);
    macro.defaultValue = (float) tree.getProperty ("default", macro.defaultValue);
    macro.variable = (bool) tree.getProperty ("variable", macro.variable);
    macro.variationAmount = (float) tree.getProperty ("variationAmount", macro.variationAmount);

    for (const auto& child : tree)
        if (child.hasType ("macroTarget"))
            macro.targets.push_back (MacroTarget::fromValueTree (child));

    return macro;
}

juce::ValueTree MacroSet::toValueTree() const
{
    juce::ValueTree tree ("macros");
    tree.setProperty ("schemaVersion", schemaVersion, nullptr);
    for (const auto& macro : macros)
        tree.appendChild (macro.toValueTree(), nullptr);
    return tree;
}

namespace
{
/** The objects of a member that holds an array of objects or one object. */
juce::Array<juce::var> macroSetObjectsOf (const juce::var& member)
{
    juce::Array<juce::var> objects;
    if (member.isObject())
        objects.add (member);
    else if (const auto* array = member.getArray())
        for (const auto& element : *array)
            if (element.isObject())
                objects.add (element);
    return objects;
}

/** A tree of the type with the object's plain members as properties, so the
    tree readers above are the one place that knows the member names. */
juce::ValueTree macroSetTreeOfObject (const juce::var& object, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& member : dynamic->getProperties())
            if (! member.value.isArray() && ! member.value.isObject())
                tree.setProperty (member.name, member.value, nullptr);
    return tree;
}
} // namespace

MacroSet MacroSet::fromVar (const juce::var& value)
{
    if (! value.isObject())
        return {};

    const auto source = value["macros"].isObject() ? value["macros"] : value;

    juce::ValueTree tree ("macros");
    tree.setProperty ("schemaVersion", source.getProperty ("schemaVersion", 1), nullptr);

    for (const auto& macroObject : macroSetObjectsOf (source["macro"]))
    {
        auto macroTree = macroSetTreeOfObject (macroObject, "macro");
        for (const auto* member : { "macroTarget", "targets" })
            for (const auto& targetObject : macroSetObjectsOf (macroObject[member]))
                macroTree.appendChild (macroSetTreeOfObject (targetObject, "macroTarget"), nullptr);
        tree.appendChild (macroTree, nullptr);
    }

    return fromValueTree (tree);
}

MacroSet MacroSet::fromValueTree (const juce::ValueTree& tree)
{
    MacroSet set;
    if (! tree.isValid() || ! tree.hasType ("macros"))
        return set;

    set.schemaVersion = (int) tree.getProperty ("schemaVersion", 1);

    for (const auto& child : tree)
    {
        if (! child.hasType ("macro"))
            continue;

        auto macro = Macro::fromValueTree (child);
        if (macro.id.trim().isNotEmpty())
            set.macros.push_back (std::move (macro));
    }

    return set;
}

juce::String MacroSet::sanitize (const juce::ValueTree& presetOrGraph, const ParameterClassifier& classifier,
                                 juce::StringArray* messages)
{
    std::map<int, juce::String> nodeTypes;
    {
        const auto graph = presetOrGraph.hasType ("graph") ? presetOrGraph : presetOrGraph.getChildWithName ("graph");
        for (const auto& node : graph.getChildWithName ("nodes"))
        {
            if (! node.hasType ("node") || ! node.hasProperty ("id") || ! node.hasProperty ("type"))
                continue;

            const int id = node.getProperty ("id");
            const auto type = node.getProperty ("type").toString();
            if (id != 0 && type.isNotEmpty())
                nodeTypes[id] = type;
        }
    }

    juce::StringArray found;
    std::set<juce::String> seenIds;
    std::set<MacroTargetKey> seenTargets;
    std::vector<Macro> kept;

    for (auto& macro : macros)
    {
        if (macro.id.trim().isEmpty())
        {
            found.add ("Macro with empty id was dropped");
            continue;
        }
        if (seenIds.count (macro.id) > 0)
        {
            found.add ("Duplicate macro id '" + macro.id + "' was dropped");
            continue;
        }

        const bool finite = std::isfinite (macro.min) && std::isfinite (macro.max) && std::isfinite (macro.defaultValue);
        if (! finite || ! (macro.min < macro.max) || ! (macro.min <= macro.defaultValue && macro.defaultValue <= macro.max))
        {
            found.add ("Macro '" + macro.id + "' has invalid min/max/default and was dropped");
            continue;
        }

        std::vector<MacroTarget> targets;
        for (const auto& target : macro.targets)
        {
            const auto keyText = juce::String (target.nodeId) + ":" + target.paramId;
            const auto drop = [&] (const char* ending) { found.add ("Macro target '" + keyText + ending); };

            if (! std::isfinite (target.srcMin) || ! std::isfinite (target.srcMax)
                || ! std::isfinite (target.dstMin) || ! std::isfinite (target.dstMax)
                || target.srcMin == target.srcMax)
            {
                drop ("' has invalid range and was dropped");
                continue;
            }

            const auto node = nodeTypes.find (target.nodeId);
            if (node == nodeTypes.end())
            {
                drop ("' references a missing node and was dropped");
                continue;
            }

            const auto info = classifier ? classifier (node->second, target.paramId) : SorvelPresetSchema::MacroParamInfo {};
            if (! classifier || ! info.declared)
            {
                drop ("' references an undeclared parameter and was dropped");
                continue;
            }
            if (! info.continuous)
            {
                drop ("' is not continuous and was dropped");
                continue;
            }
            if (! info.classified)
            {
                drop ("' is unclassified and was dropped");
                continue;
            }
            if (info.safety == SorvelPresetSchema::MacroParamInfo::Blocked)
            {
                drop ("' is blocked and was dropped");
                continue;
            }

            const MacroTargetKey key { (uint32_t) target.nodeId, target.paramId };
            if (seenTargets.count (key) > 0)
            {
                found.add ("Duplicate macro target '" + keyText + "' was dropped");
                continue;
            }

            seenTargets.insert (key);
            targets.push_back (target);
        }

        if (targets.empty())
        {
            found.add ("Macro '" + macro.id + "' has no valid targets and was dropped");
            continue;
        }

        seenIds.insert (macro.id);
        macro.targets = std::move (targets);
        kept.push_back (std::move (macro));
    }

    macros = std::move (kept);

    if (messages != nullptr)
        messages->addArray (found);

    return found.joinIntoString ("; ");
}

} // namespace sorvel::macro
