#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace sorvel
{

/** A snapshot of a graph from which an offline render builds its own copy.
    state is a tree of type "RenderClonePayload" whose property "presetVar"
    holds the graph's complete preset document; an invalid state means that
    the snapshot could not be taken. */
struct RenderClonePayload
{
    juce::ValueTree state;
    bool isOfflineRenderClone = true;
    bool forceUnifiedInputPassthrough = true;

    bool isValid() const { return state.isValid(); }
};

} // namespace sorvel
