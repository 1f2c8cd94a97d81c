#pragma once

#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>
#include <sorvel_core/Models/NodeGraph/GraphChangeKinds.h>
#include <sorvel_core/Models/NodeGraph/interfaces/ActiveOutputSettings.h>
#include <sorvel_core/Models/NodeGraph/interfaces/OfflineRenderAggregateResult.h>
#include <sorvel_core/Models/SorvelNodes/base/RenderStartParameterSnapshot.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace SorvelNodes { class SorvelNode; class SorvelProcessingCore; }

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

    /** Commits every audio node's pending parameter changes before a render.
        The nodes are called outside the graph lock, in ascending id order. */
    virtual void flushPendingParameterChangesForRender() = 0;

    /** The core the playing generation holds for the node, or null. */
    virtual std::shared_ptr<SorvelNodes::SorvelProcessingCore> getGenerationCoreForNode (uint32_t nodeId) = 0;

    /** Copies every node's parameter values into the playing generation's cores. */
    virtual void synchronizeUnifiedNodesToCores (const juce::String& reason) = 0;

    //==============================================================================
    // The active output and the nodes' channel traits.

    /** The active Output node's settings; the default record without one. */
    virtual ActiveOutputSettings getRenderOutputSettings() = 0;

    /** Stores the channel count the source feeds into the active output;
        counts below 1 are ignored. No rebuild is requested. */
    virtual void setActiveOutputSourceChannels (int channels) = 0;

    /** Hands the source file's bit depth to the active output. */
    virtual void setActiveOutputSourceBitDepth (int bits) = 0;

    /** What channel-count resolution needs to know of one node. */
    virtual NodeChannelTraits getNodeRoutingInfo (uint32_t nodeId) = 0;

    //==============================================================================
    // Source loudness.

    /** True when some node needs the source's measured loudness. */
    virtual bool anyNodeNeedsSourceLoudness() = 0;

    /** True when every node that needs the loudness has been given a valid one. */
    virtual bool allSourceLoudnessProvided() = 0;

    //==============================================================================
    /** Keeps the output core's dithering off while it is alive. Suppressors on
        one core count: dither comes back only when the last one is released.
        Movable; releases at most once. */
    class ScopedDitheringSuppressor
    {
    public:
        ScopedDitheringSuppressor() = default;
        explicit ScopedDitheringSuppressor (std::function<void()> releaseAction) : release (std::move (releaseAction)) {}
        ScopedDitheringSuppressor (ScopedDitheringSuppressor&& other) noexcept : release (std::exchange (other.release, {})) {}
        ScopedDitheringSuppressor& operator= (ScopedDitheringSuppressor&& other) noexcept
        {
            if (this != &other)
            {
                reset();
                release = std::exchange (other.release, {});
            }
            return *this;
        }
        ~ScopedDitheringSuppressor() { reset(); }

        /** Releases now; later calls and the destructor do nothing. */
        void reset()
        {
            if (auto action = std::exchange (release, {}))
                action();
        }

        /** False for the empty suppressor (no Output core to suppress). */
        bool isActive() const noexcept { return release != nullptr; }

    private:
        std::function<void()> release;
    };

    /** Suppresses dither on the active output's core, else on the core of the
        lowest-id Output node that has one; empty when there is none. */
    virtual ScopedDitheringSuppressor acquireDitheringSuppressor() = 0;

    /** The longest tail any audio node reports, in seconds (0 without one). */
    virtual double computeAutomaticTailSeconds() = 0;

    //==============================================================================
    // Output selection and priming.

    /** Makes an Output node the active output; false for anything else. */
    virtual bool setActiveOutputNode (unsigned nodeId) = 0;

    /** Clears the active output. */
    virtual void clearActiveOutputNode() = 0;

    /** Rebuilds the unified graph for the current topology and output
        channels; true only when that rebuild ran and succeeded. */
    virtual bool primeUnifiedGraphForOfflineRender() = 0;

    /** Same as primeUnifiedGraphForOfflineRender (the render contexts' name). */
    bool primeForOfflineRender() { return primeUnifiedGraphForOfflineRender(); }

    //==============================================================================
    // Offline preparation and the identity of what is rendered.

    /** Hash of nodes, audio parameters, retained node state and connections. */
    virtual GraphFingerprint computeGraphFingerprint() = 0;

    /** Every audio node's offline-render needs, ORed flag by flag. */
    virtual SorvelNodes::OfflineRenderCapabilities collectOfflineRenderCapabilities() = 0;

    /** Runs every audio node's offline preparation in id order, polling the
        context's cancellation before each; stops at the first Fatal or
        Cancelled result. Hooks run outside the graph lock. */
    virtual OfflineRenderAggregateResult prepareNodesForOfflineRender (const SorvelNodes::OfflineRenderPreparationContext& context) = 0;

    /** Drops the cached node properties (latency) so the next query recomputes them. */
    virtual void invalidateNodePropertyCaches() = 0;

    /** Every audio node's ranged parameters, plain values, "<id>.<parameter id>". */
    virtual ParameterValueMap snapshotAllParameters() = 0;

    //==============================================================================
    // What the render pipeline builds and plays.

    /** Prepares the graph for an offline render at the rate and block size
        (offline mode, one validated rebuild, cores synced); false with the reason. */
    virtual bool prepareOfflineRenderClone (double sampleRate, int blockSize, juce::String* error) = 0;

    /** A build source over a fresh snapshot, ending in the given output (none: the active one). */
    virtual std::unique_ptr<IUnifiedGraphBuildSource> createUnifiedBuildSource (std::optional<uint32_t> outputNodeOverride) = 0;

    /** The slowest path's sum of node latencies, in samples (0 without a valid graph). */
    virtual int getTotalLatencySamples() = 0;
};

} // namespace sorvel
