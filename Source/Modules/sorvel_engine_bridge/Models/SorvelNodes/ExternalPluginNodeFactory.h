#pragma once

#include "SorvelExternalPluginNode.h"

#include <memory>

namespace SorvelNodes
{

/** The limits of a plug-in description handed over as XML text (saved
    graphs, presets, the node factory): 64 KiB, 8 levels, 64 elements. */
inline constexpr int maxPluginDescriptionXmlBytes = 64 * 1024;

/** Reads a description from XML text of element "PLUGIN". Text that is too
    large, too deeply nested, unparsable or of another element gives an empty
    description, and reason (when given) says why; nothing is thrown. */
juce::PluginDescription readPluginDescriptionXml (const juce::String& xml, juce::String* reason = nullptr);

/** A hosted plug-in node for the id, loading the described plug-in when the
    text describes one (an empty text makes an empty node). Message thread. */
std::shared_ptr<SorvelExternalPluginNode> createExternalPluginNode (uint32_t nodeId, const juce::String& descriptionXml);

} // namespace SorvelNodes
