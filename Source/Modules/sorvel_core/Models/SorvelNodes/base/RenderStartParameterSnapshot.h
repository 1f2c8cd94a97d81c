#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace sorvel
{

/**
    The parameter values captured when a render started, so that a node's
    offline preparation decides by the settings the render uses, not by the
    live parameters that an editor may change meanwhile. Keys are parameter
    ids, alone or prefixed with the node id and "." ("7.eqMatchEnabled").
    Written once before the render, then only read.
*/
struct RenderStartParameterSnapshot
{
    std::unordered_map<std::string, float> values;

    /** The value of "<nodeId>.<id>", else of "<id>", else none. */
    std::optional<float> find (int nodeId, const juce::String& parameterId) const
    {
        if (const auto it = values.find ((juce::String (nodeId) + "." + parameterId).toStdString()); it != values.end())
            return it->second;

        if (const auto it = values.find (parameterId.toStdString()); it != values.end())
            return it->second;

        return std::nullopt;
    }
};

} // namespace sorvel
