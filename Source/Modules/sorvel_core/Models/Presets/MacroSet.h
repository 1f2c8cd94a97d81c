#pragma once

#include <sorvel_core/Models/SorvelPresetSchema.h>

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace sorvel
{
/** A curve name of a macro target: 1 "exponential", 2 "logarithmic", 3
    "sCurve" or "s_curve" (letter case ignored), 0 (linear) for anything else. */
int parseCurveType (const juce::String& name);
}

namespace sorvel::macro
{

/** How a target shapes the knob's position before scaling it. */
enum class MacroCurve : int
{
    linear = 0,
    exponential = 1,
    logarithmic = 2,
    sCurve = 3
};

/** The name a curve is stored under in a preset. */
juce::String curveName (MacroCurve curve);

/** One parameter a macro drives, with the part of the knob range it follows
    and the parameter values the ends of that part map to. */
struct MacroTarget
{
    int32_t nodeId = 0;
    juce::String paramId;
    float srcMin = 0.0f, srcMax = 1.0f;
    float dstMin = 0.0f, dstMax = 1.0f;
    MacroCurve curve = MacroCurve::linear;
    bool invert = false;

    /** The parameter value for a knob value (single precision throughout). */
    float mapValue (float knob) const;

    juce::ValueTree toValueTree() const;
    static MacroTarget fromValueTree (const juce::ValueTree& tree);
};

/** One knob of a preset. */
struct Macro
{
    juce::String id, label, unit;
    float min = 0.0f, max = 1.0f, defaultValue = 0.0f;
    std::vector<MacroTarget> targets;
    bool variable = false;
    float variationAmount = 0.0f;

    juce::ValueTree toValueTree() const;
    static Macro fromValueTree (const juce::ValueTree& tree);
};

/** Identifies a target: node id, then parameter id (letter case counts). */
struct MacroTargetKey
{
    uint32_t nodeId = 0;
    juce::String paramId;

    bool operator< (const MacroTargetKey& other) const
    {
        if (nodeId != other.nodeId)
            return nodeId < other.nodeId;
        return paramId.compare (other.paramId) < 0;
    }
    bool operator== (const MacroTargetKey& other) const { return nodeId == other.nodeId && paramId == other.paramId; }
};

/** The macros of a preset, its "macros" child. */
struct MacroSet
{
    /** What a node type says about one of its parameters (node type, parameter id). */
    using ParameterClassifier = std::function<SorvelPresetSchema::MacroParamInfo (const juce::String&, const juce::String&)>;

    int32_t schemaVersion = 1;
    std::vector<Macro> macros;

    /** The "macros" tree, with every macro and target (also for an empty set). */
    juce::ValueTree toValueTree() const;

    /** The set of a "macros" tree; any other tree gives an empty set of
        schema version 1. Macros whose trimmed id is empty are left out. */
    static MacroSet fromValueTree (const juce::ValueTree& tree);

    /** The set of a parsed preset document: its object member "macros" when
        it has one, else the object itself. "macro" holds the macros and a
        macro's "macroTarget" then "targets" its targets, each an array of
        objects or a single object. Anything but an object gives an empty set
        of schema version 1. */
    static MacroSet fromVar (const juce::var& value);

    /** Cleans the set against a graph section (a preset tree or its "graph"
        child): drops macros with empty or duplicate ids or an invalid range,
        and targets with an invalid range, a missing node, or a parameter the
        classifier does not declare continuous, classified and unblocked; a
        parameter keeps only its first driver; a macro left without targets
        goes. Returns the messages joined with "; " and appends them to
        messages when given. Reports only; logs nothing. */
    juce::String sanitize (const juce::ValueTree& presetOrGraph, const ParameterClassifier& classifier,
                           juce::StringArray* messages = nullptr);
};

} // namespace sorvel::macro
