#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace sorvel
{

/** A node of a loaded document that exists only as a placeholder. */
struct UnavailableNode
{
    enum class Reason : int
    {
        MissingPlugin = 0,   ///< a hosted plug-in that is not installed (it may still turn up)
        UnknownType = 1      ///< a node type this build cannot make
    };

    uint32_t nodeId = 0;          ///< id in the loaded graph
    juce::String originalType;    ///< UnknownType: the document's type verbatim; MissingPlugin: the plug-in name
    Reason reason = Reason::UnknownType;
    bool scheduledAsync = false;  ///< true for MissingPlugin
};

/** What a graph load reports besides success; the preset layer owns and reads it. */
struct LoadResult
{
    std::vector<UnavailableNode> unavailable;
    juce::StringArray notes;        ///< advisory notes (a newer format read best-effort, ...)
    bool viewStatePresent = false;  ///< the loaded preset carried an editor view state
    int rollbackState = 0;          ///< 0 no rollback tried, 1 the loader restored the graph, 2 that restore failed

    bool hasUnavailable() const noexcept                { return ! unavailable.empty(); }
    void addNote (const juce::String& note)             { notes.add (note); }
};

} // namespace sorvel
