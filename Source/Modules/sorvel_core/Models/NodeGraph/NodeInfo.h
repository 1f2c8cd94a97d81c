#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/**
    The registry's record of one node id: live node or placeholder. Written
    under the graph's node lock; copies are handed out freely.
*/
struct NodeInfo
{
    uint32_t nodeId = 0;
    juce::String nodeType;            ///< the type the node was created under, or a placeholder's type text verbatim
    juce::String displayName;
    juce::Point<double> position;     ///< canvas position
    juce::Point<double> size;         ///< width, height
    int32_t zOrder = 100;
    bool isVisualNode = false;        ///< a decorative visual node
    juce::var customData;             ///< the node's custom data; for visual nodes their content
    bool isUnavailable = false;       ///< placeholder: the factory made no node object for it
    juce::var retainedSubtree;        ///< the node's saved element, written back verbatim on save
};
