// A hosted plug-in's description as saved graphs and the node factory hand it
// over (XML text of element "PLUGIN"): the bounded reader, then the fields the
// node uses to find a format and to refuse a plug-in.
#include "FuzzSupport.h"
#include <sorvel_engine_bridge/Models/SorvelNodes/ExternalPluginNodeFactory.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String reason;
    const auto description = SorvelNodes::readPluginDescriptionXml (sorvel::fuzz::inputText (data, size), &reason);
    const bool refused = SorvelNodes::SorvelExternalPluginNode::isPluginBlacklisted (description);
    return (int) (description.createIdentifierString().length() < 0 || (refused && description.name.isEmpty()));
}
