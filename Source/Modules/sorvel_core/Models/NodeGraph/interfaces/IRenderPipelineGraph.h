#pragma once

#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>
#include <sorvel_core/Models/NodeGraph/GraphChangeKinds.h>

#include <juce_core/juce_core.h>

#include <cstdint>

namespace SorvelNodes { class SorvelNode; }

namespace sorvel
{

/** What the latency calculation reads of a graph. */
class ILatencyGraphSource
{
public:
    virtual ~ILatencyGraphSource() = default;

    /** Incremented by every cache invalidation. Any thread. */
    virtual uint64_t getGraphRevision() const = 0;

    /** The ids of every Output node. */
    virtual juce::Array<uint32_t> getOutputNodeIds() = 0;

    /** The audio node's latency, 0 for anything else. */
    virtual int getNodeLatencySamples (uint32_t nodeId) = 0;
};

/** What the render pipelines use of a graph. */
class IRenderPipelineGraph : public ILatencyGraphSource
{
public:
    /** Render clones feed their input straight to the unified graph while set. */
    virtual void setForceUnifiedInputPassthrough (bool force) = 0;

    /** The lowest id whose type is "Output", 0 for none. */
    virtual uint32_t findOutputNodeId() = 0;

    /** Every recorded id in ascending order (placeholders included). */
    virtual juce::Array<uint32_t> getAllNodeIds() = 0;

    /** The live node, or null (message thread: null while the node lock is busy). */
    virtual SorvelNodes::SorvelNode* getNode (uint32_t nodeId) = 0;

    /** The live node under the blocking node lock, or null. */
    virtual SorvelNodes::SorvelNode* getNodeBlocking (uint32_t nodeId) = 0;

    /** The channel count of the render output. */
    virtual void setCurrentOutputChannels (int32_t channels) = 0;

    /** Asks for a rebuild of the unified playback graph. */
    virtual void requestUnifiedRebuild (GraphRebuildCoordinator::RebuildReason reason) = 0;

    /** Hands measured source loudness to every node that wants it. */
    virtual void distributeSourceLoudness (double sourcePeak, double sourceRms, double sourceLufs) = 0;

    /** The plug-in names of the hosted plug-in nodes whose plug-in prepared. */
    virtual juce::StringArray getLoadedPluginNames() = 0;

    /** The graph's unified builder, or null. */
    virtual IUnifiedGraphBuilder* getUnifiedGraphBuilder() = 0;

    /** Makes an Output node the active output; false for anything else. */
    virtual bool setActiveOutputNode (unsigned nodeId) = 0;

    /** Clears the active output. */
    virtual void clearActiveOutputNode() = 0;
};

} // namespace sorvel
