#include "ExternalPluginNodeFactory.h"

#include <sorvel_core/utils/BoundedXml.h>

namespace SorvelNodes
{

juce::PluginDescription readPluginDescriptionXml (const juce::String& xml, juce::String* reason)
{
    auto refuse = [reason] (const juce::String& why)
    {
        if (reason != nullptr)
            *reason = why;
        return juce::PluginDescription();
    };

    if (xml.isEmpty())
        return refuse ({});

    if (xml.getNumBytesAsUTF8() > (size_t) maxPluginDescriptionXmlBytes)
        return refuse ("plug-in description larger than " + juce::String (maxPluginDescriptionXmlBytes) + " bytes");

    juce::String refusal;
    const auto element = sorvel::parseXmlBounded (xml, { 8, 64 }, &refusal);

    if (element == nullptr)
        return refuse (refusal.isNotEmpty() ? refusal : juce::String ("plug-in description is not XML"));

    juce::PluginDescription description;
    if (! element->hasTagName ("PLUGIN") || ! description.loadFromXml (*element))
        return refuse ("plug-in description element is not PLUGIN");

    return description;
}

std::shared_ptr<SorvelExternalPluginNode> createExternalPluginNode (uint32_t nodeId, const juce::String& descriptionXml)
{
    return std::make_shared<SorvelExternalPluginNode> (nodeId, readPluginDescriptionXml (descriptionXml));
}

} // namespace SorvelNodes
