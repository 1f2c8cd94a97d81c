#pragma once

#include <sorvel_core/Models/INodeGraphServices.h>
#include <sorvel_core/Models/NodeGraph/ConnectionManager.h>
#include <sorvel_core/Models/NodeGraph/GraphBuildSnapshot.h>
#include <sorvel_core/Models/NodeGraph/GraphChangeKinds.h>
#include <sorvel_core/Models/NodeGraph/GraphClock.h>
#include <sorvel_core/Models/NodeGraph/GraphPostGate.h>
#include <sorvel_core/Models/NodeGraph/GraphResult.h>
#include <sorvel_core/Models/NodeGraph/UnifiedGraphBuildContext.h>
#include <sorvel_core/Models/SorvelNodes/output/OfflineRenderInputCore.h>
#include <sorvel_core/Models/NodeGraph/NodeFactories.h>
#include <sorvel_core/Models/NodeGraph/NodeInfo.h>
#include <sorvel_core/Models/NodeGraph/NodeRegistry.h>
#include <sorvel_core/Models/NodeGraph/RebuildGuard.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IConnectionGraphHost.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IGraphRebuildHost.h>
#include <sorvel_core/Models/NodeGraph/interfaces/INodePlayerSwapHost.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphBuildTarget.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphChangeNotifier.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphLoadContext.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphStateSource.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetGraphStructureEditor.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IPresetUndoTarget.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IRenderGraphChangeSource.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IRenderGraphCloneSource.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IRenderPipelineGraph.h>
#include <sorvel_core/Models/NodeGraph/interfaces/IUndoableGraphEditTarget.h>
#include <sorvel_core/Models/NodeGraph/interfaces/RenderClonePayload.h>
#include <sorvel_core/interfaces/IAudioSession.h>
#include <sorvel_core/interfaces/IUndoHost.h>
#include <sorvel_core/interfaces/LoadResult.h>
#include <sorvel_core/interfaces/IUnifiedGraphBuilder.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

namespace sorvel::threading { class HeadlessMessageThread; }
namespace audioengine::graph { struct NodeGraph; }
class SorvelCoreContext;
class RenderLifecycleController;
class GraphSerializer;
class NodePlayerSlot;
class PlaybackModeCoordinator;
class GraphGenerationManager;
class GraphGeneration;
class SorvelGraphRebuildUpdater;
class LatencyCalculator;
class SafeNodePlayer;
class UnifiedGraphBuilder;
class RegistryConnectionStore;
namespace sorvel { class IUnifiedGraphBuildSource; class ISettingsStore; }
namespace sorvel { class TransportContextManager; }
namespace sorvel::macro { struct MacroSet; }

/**
    The one object that holds a user's graph of nodes and connections. The
    canvas, the preset loader, undo, the audio session, the offline renderers
    and the headless batch processor all reach the same instance, each through
    one of its narrow interfaces.

    It owns its nodes through its NodeRegistry: node ids follow the graph's
    rules (Input 1, first Output 2, others from 100, visual nodes from 10000),
    at most maxLiveNodes live nodes exist, and a removed node is retired and
    purged later, never deleted under the audio thread.

    Locks, in order: rebuildGuardLock (in the rebuild guard state) before
    nodeLock; nodeLock before the registry's own locks and the player-swap
    lock. Callback and listener lists are copied under their own locks and
    called outside every lock. On the message thread node lookups only try
    nodeLock and report a missing node when it is busy.

    The destructor may run on any thread; everything it must do on the
    message thread is dispatched there with a bounded wait.
*/
class SorvelNodeGraph : public sorvel::IPresetUndoableGraph,
                        public sorvel::IPresetGraphLoadContext,
                        public sorvel::IPresetGraphBuildTarget,
                        public sorvel::IPresetGraphStructureEditor,
                        public sorvel::IPresetGraphChangeNotifier,
                        public sorvel::IPresetUndoTarget,
                        public sorvel::IRenderPipelineGraph,
                        public sorvel::IRenderGraphChangeSource,
                        public sorvel::IRenderGraphCloneSource,
                        public sorvel::IConnectionGraphHost,
                        public sorvel::INodeGraphServices,
                        public sorvel::IUndoableGraphEditTarget,
                        public sorvel::IGraphRebuildHost,
                        public sorvel::INodePlayerSwapHost
{
public:
    /** The most live node objects a graph holds; placeholders do not count. */
    static constexpr int maxLiveNodes = 10000;
    /** Visual nodes, and every node added after the first one, get ids from here. */
    static constexpr uint32_t firstVisualNodeId = 10000;
    /** The deferred-operation tick. */
    static constexpr int deferredTickIntervalMs = 10;

    /** Main constructor. The undo host must outlive the graph; coreContext may be null. */
    SorvelNodeGraph (sorvel::IUndoHost& undoHost, SorvelCoreContext* coreContext);

    /** Attaches to a session the caller keeps (null undo host, no core context). */
    explicit SorvelNodeGraph (sorvel::IAudioSession* session);

    /** Owns a session made by the installed owned-session factory (null undo host). */
    SorvelNodeGraph();

    /** As the default constructor, with the given undo host. */
    explicit SorvelNodeGraph (sorvel::IUndoHost& undoHost);

    /** Shares ownership of the given session and attaches to it. */
    explicit SorvelNodeGraph (std::shared_ptr<sorvel::IAudioSession> session);

    /** As above, with the given undo host. */
    SorvelNodeGraph (std::shared_ptr<sorvel::IAudioSession> session, sorvel::IUndoHost& undoHost);

    ~SorvelNodeGraph() override;

    /** Makes the session the default constructors own; an empty factory leaves them without one. */
    static void setOwnedSessionFactory (std::function<std::shared_ptr<sorvel::IAudioSession>()> factory);

    /** The engine node factory new graphs use (the bridge installs its own; null restores the one that makes nothing). */
    static void setSharedEngineNodeFactory (sorvel::IEngineNodeFactory* factory);

    //==============================================================================
    // Node operations.
    unsigned addNode (const juce::String& nodeType, const juce::String& displayName, juce::Point<double> position) override;
    unsigned addNode (const juce::String& nodeType, juce::Point<double> position) override;
    unsigned addNodeWithId (const juce::String& nodeType, const juce::String& displayName, juce::Point<double> position, unsigned nodeId) override;

    /** Adds a hosted plug-in node under the same shutting-down and node-limit rules as addNode. */
    unsigned addExternalPluginNode (const sorvel::PluginIdentifierDTO& plugin, juce::Point<double> position);
    bool removeNode (unsigned nodeId) override;

    SorvelNodes::SorvelNode* getNode (uint32_t nodeId) override;
    SorvelNodes::SorvelNode* tryGetNode (uint32_t nodeId);
    SorvelNodes::SorvelNode* getNodeBlocking (uint32_t nodeId) override;
    SorvelNodes::SorvelAudioNode* getAudioNode (uint32_t nodeId);
    SorvelNodes::SorvelNode* getVisualNode (uint32_t nodeId);
    SorvelNodes::SorvelNode* getEditableVisualNode (unsigned nodeId) override;
    const NodeInfo* getNodeInfo (unsigned nodeId) override;
    juce::Array<NodeInfo> getAllNodeInfo();
    juce::Array<uint32_t> getAllNodeIds() override;
    juce::Array<uint32_t> getOutputNodeIds() override;
    uint32_t findOutputNodeId() override;
    bool hasIncomingConnection (uint32_t nodeId);
    int getNodeLatencySamples (uint32_t nodeId) override;
    juce::StringArray getLoadedPluginNames() override;

    /** The hosted plug-in nodes whose plug-in failed to prepare. */
    juce::StringArray getPluginsFailedToPrepare();

    void setNodePosition (uint32_t nodeId, juce::Point<double> position);
    void setNodePositionAndNotify (unsigned nodeId, juce::Point<double> position) override;
    void setNodeSizeSilently (uint32_t nodeId, juce::Point<double> size);
    void setNodeZOrder (uint32_t nodeId, int32_t zOrder);
    void setNodeCustomData (uint32_t nodeId, const juce::var& data);
    void setNodeDisplayName (uint32_t nodeId, const juce::String& name) override;
    bool setNodeProperty (unsigned nodeId, const juce::Identifier& key, const juce::var& value) override;
    juce::var getNodeProperty (uint32_t nodeId, const juce::Identifier& key);

    /** Sets a parameter on the node; false for an unknown node or a value that is not finite (nothing is notified then). */
    bool setNodeParameter (uint32_t nodeId, const juce::String& parameterName, float value);
    float getNodeParameter (uint32_t nodeId, const juce::String& parameterName);

    void prepareAllNodesForPlayback (double sampleRate, int blockSize);
    bool setActiveOutputNode (unsigned nodeId) override;
    void clearActiveOutputNode() override;
    bool setActiveOutputNodeNoLock (uint32_t nodeId);
    uint32_t getActiveOutputNodeId();
    void recomputeActivePathFromTopology();
    void distributeSourceLoudness (double sourcePeak, double sourceRms, double sourceLufs) override;

    /** Shows the "No Audio Path" warning once per unconnected stretch, through the installed hook. */
    void showMissingPathAlertOnce (const juce::String& text);

    /** The hook that shows a warning box (title, text); empty in model-only and test runs. */
    using WarningPresenter = std::function<void (const juce::String& title, const juce::String& text)>;
    void setWarningPresenter (WarningPresenter presenter);

    /** Called with the id of a node that is about to be removed; returns an id for removal. */
    uint64_t addNodeRemovalCallback (std::function<void (uint32_t)> callback);
    void removeNodeRemovalCallback (uint64_t callbackId);

    /** Called with a ChangeType value for every notification; returns an id for removal. */
    uint64_t addChangeCallback (std::function<void (int)> callback);
    void removeChangeCallback (uint64_t callbackId);

    /** Removes every node and connection. */
    void clearGraph() override;

    /** Calls every node-removal callback with the id, outside every graph lock. */
    void notifyNodeRemovalCallbacks (uint32_t nodeId);
    bool hasNodeRemovalCallbacks() const;

    /** Every known id (placeholders included), ascending, taking the node lock on every thread. */
    juce::Array<uint32_t> getAllNodeIdsBlocking();

    //==============================================================================
    // Connections (the connection manager's rules), cycle check, batches.
    /** connectNodes with an output pin of a multi-output source (-1: none). */
    bool connectNodes (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin);
    bool disconnectNodes (uint32_t sourceNodeId, int sourceChannel, uint32_t destNodeId, int destChannel, int sourcePin = -1);
    std::vector<ConnectionManager::NodeConnection> getConnections() const;

    /** True when the stored connections contain a cycle. */
    bool hasCycles() const;

    /** Set by callers that drive builds themselves; cleared when a batch begins. */
    void setManualBuildMode (bool manual) noexcept   { manualBuildMode.store (manual); }
    bool isManualBuildMode() const noexcept          { return manualBuildMode.load(); }

    /** Rebuild requests made by the end of batch operations so far (the unified build serves them). */
    int getBatchRebuildRequestCount() const noexcept { return batchRebuildRequests.load(); }

    //==============================================================================
    // Deferral and change notification.
    /** The deferral callback, asked first by shouldDeferGraphOperations; an empty function clears it. Any thread. */
    void setDeferralCallback (std::function<bool()> callback);
    void setLoadingProcessedResult (bool loading)    { loadingProcessedResult.store (loading); }
    bool isLoadingProcessedResult() const            { return loadingProcessedResult.load(); }

    /** Clearing the flag flushes a pending rebuild record. */
    void setRenderingActive (bool active);
    bool isRenderingActive() const                   { return renderingActive.load(); }

    /** Announces a Metadata change (a node-graph service). */
    void notifyMetadataChanged() override;
    void notifyRenderSettingsChanged (ChangeOrigin origin);

    /** True once per Internal change message not yet consumed; listeners skip the graph's own changes with it. */
    bool consumeInternalChange();

    /** Runs the task later on the message thread unless the graph is gone or shutting down by then. */
    void postTask (ChangeOrigin origin, std::function<void()> task, bool alwaysQueue);

    /** True while rebuild reasons wait in the pending record. */
    bool hasPendingRebuild() const;

    /** Turns the pending record into a rebuild request when a rebuild may run now; true when it did. */
    bool flushPendingRebuild();

    //==============================================================================
    // Graph documents.
    GraphSerializer& getGraphSerializer() noexcept       { return *graphSerializer; }
    bool loadGraphFromValueTree (const juce::ValueTree& state, bool skipVisualNodes, sorvel::LoadResult* result);
    bool loadGraphFromVar (const juce::var& json, bool skipVisualNodes, sorvel::LoadResult* result);
    juce::var saveGraphToJSON();

    //==============================================================================
    // Build source.
    /** An immutable copy of nodes, connections and the active output for a builder. */
    GraphBuildSnapshot createGraphBuildSnapshot();

    /** A build source over a fresh snapshot, with the caller's output node when given. */
    std::unique_ptr<sorvel::IUnifiedGraphBuildSource> createUnifiedBuildSource (std::optional<uint32_t> outputNodeOverride = {}) override;

    //==============================================================================
    // Session and playback.
    /** Hooks the graph to a session (null detaches). Message thread or a preparing thread. */
    void connectToAudioSession (sorvel::IAudioSession* session);
    sorvel::IAudioSession* getAudioSession() const noexcept { return audioSession; }

    /** Stops the graph's timers and detaches it from the session before the session goes. */
    void stopTimers (sorvel::IAudioSession* session);

    /** One deferred-operation tick: runs a scheduled rebuild whose debounce
        window has passed, then purges retired nodes whose time has come. Message thread. */
    void runDeferredOperationTick();

    //==============================================================================
    // Accessors.
    bool isShuttingDown() const override                 { return shuttingDown.load(); }
    bool isEditlessSession() const override;
    sorvel::IUndoHost& getUndoHost() override            { return undoHost; }
    /** The factory's builder, else the graph's own one (what its rebuilds use). */
    sorvel::IUnifiedGraphBuilder* getUnifiedGraphBuilder() override;
    RenderLifecycleController* getRenderLifecycleController() override { return renderLifecycleController; }
    void setRenderLifecycleController (RenderLifecycleController* c) { renderLifecycleController = c; }
    uint64_t getGraphRevision() const override           { return graphRevision.load(); }
    RebuildGuardState* getRebuildGuardState() override   { return rebuildGuardState.get(); }
    bool isDeferredRebuildPending() const override;
    void setCurrentOutputChannels (int32_t channels) override { currentOutputChannels = channels; }
    void setForceUnifiedInputPassthrough (bool force) override { forceUnifiedInputPassthrough.store (force); }
    bool isPlayerUpdateSuppressed() const;
    void clearPlaybackReady() override                   { playbackReady.store (false); }
    bool isAudioCallbackActive() const override          { return audioCallbackActive.load(); }
    juce::var getPerformanceStats();
    static int getLightweightBuildCallCount();
    static void resetLightweightBuildCallCount();
    bool isUnifiedMode() const;
    bool isNoRouteToOutput() const noexcept              { return noRouteToOutput.load(); }

    NodeRegistry& getNodeRegistry() noexcept             { return *nodeRegistry; }
    ConnectionManager& getConnectionManager() noexcept   { return *connectionManager; }
    juce::CriticalSection& getNodeLock() noexcept        { return nodeLock; }

    /** Replaces the clock of grace times and back-offs (tests). */
    void setGraphClock (const sorvel::IGraphClock& clock);

    /** Replaces the engine node factory of this graph (null: the shared one). */
    void setEngineNodeFactory (sorvel::IEngineNodeFactory* factory);

    /** Replaces the visual node factory (the graph's view installs its own). */
    void setVisualNodeFactory (sorvel::INodeFactory* factory);

    //==============================================================================
    // Interfaces whose bodies come with the graph document, batch, connection,
    // rebuild-scheduling and render-clone code; until then they refuse or do nothing.
    juce::ValueTree saveGraphState (int format) override;
    juce::String getNodeDisplayName (unsigned nodeId) override;
    bool getNodePosition (unsigned nodeId, juce::Point<double>& position) override;
    int classifyParameterChange (unsigned nodeId, const juce::String& parameterId) override;
    bool loadGraphState (const juce::ValueTree& state) override;
    bool loadGraphFromValueTree (const juce::ValueTree& state, juce::StringArray& errors) override;
    bool loadGraphFromValueTree (const juce::ValueTree& section, sorvel::LoadResult* result) override;
    juce::var saveGraphToVar() override;
    bool loadGraphFromJSON (const juce::var& json) override;
    bool notifyPresetLoadStarted() override;
    void notifyPresetLoadFinished() override;
    bool closePresetPluginEditorsForGraphReload() override;
    bool isProcessedPlaybackBypassed() const override   { return processedPlaybackBypassed.load(); }
    bool setProcessedPlaybackBypassed (bool bypassed) override;
    void beginBatchOperation() override;
    void endBatchOperation() override;
    bool connectNodes (unsigned sourceNodeId, int sourceChannel, unsigned destNodeId, int destChannel) override;
    void setRebuildSuppressed (bool suppressed) override { rebuildSuppressed = suppressed; }
    void notifyGraphChanged() override;
    void notifyPresetUndoStarted() override;
    void notifyPresetUndoFinished() override;
    void requestUnifiedRebuild (GraphRebuildCoordinator::RebuildReason reason) override;
    void addRenderGraphChangeListener (sorvel::IRenderGraphChangeListener* listener) override;
    void removeRenderGraphChangeListener (sorvel::IRenderGraphChangeListener* listener) override;
    bool allowsGraphWorkOffMessageThread() const override;
    void invalidateGraphCaches() override;
    bool isRebuildSuppressed() const override            { return rebuildSuppressed; }
    bool isInBatchOperation() const override             { return batchOperationActive; }
    bool shouldDeferGraphOperations() const override;
    void markRebuildPending (int32_t reasonBits, ChangeOrigin origin) override;
    void postToMessageThread (std::function<void()> task) override;
    void requestConnectionRebuild (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin) override;
    void notifyConnectionChange (ChangeType type, ChangeOrigin origin) override;
    void requestGraphRebuild (std::function<void (bool)> onDone) override;
    void sendChangeMessage (ChangeType type, ChangeOrigin origin) override;
    void requestForcedUnifiedRebuildAfterDelay (int delayMs) override;

    /** Forced rebuild requests received so far (rebuild scheduling reads them). */
    int getForcedRebuildRequestCount() const noexcept    { return forcedRebuildRequests.load(); }

    //==============================================================================
    // Graph generations (SorvelNodeGraph_Generations.cpp).
    /** The manager of this graph's engine-graph generations; exists from construction. */
    GraphGenerationManager* getGenerationManager() const noexcept { return generationManager.get(); }

    /** The pair of player and builder the graph plays through. */
    PlaybackModeCoordinator* getPlaybackModeCoordinator() const noexcept { return graphModeManager.get(); }

    /** Publishes a built generation and swaps it in, keeping the previous one
        until releaseRetainedGenerations; the new id or -1. */
    int64_t publishGraphGeneration (std::shared_ptr<GraphGeneration> generation);

    /** Destroys retired generations within the budget; true when none is left. */
    bool drainDeferredGraphCleanup (int budgetMs);

    //==============================================================================
    // Rebuild (SorvelNodeGraph_Rebuild.cpp).
    /** The generation for a build: the cores of every node upstream of the
        output (sidechain sources included) and a copy of the connections. */
    std::shared_ptr<GraphGeneration> buildGraphGeneration (uint32_t outputNodeId, const GraphBuildSnapshot& snapshot);

    /** The chain of engine nodes ending in the output, over the generation's
        cores; the input node reads inputSource, or without one the graph's
        pass-through block when the graph plays without a session's edit. */
    /** Copies every node's parameter values into the generation's core for that node. */
    void syncGenerationCoresFromNodes (GraphGeneration& generation);

    UnifiedGraphBuildResult buildNodeChainForUnifiedGraph (uint32_t outputNodeId, audioengine::graph::Node* inputSource,
                                                           const GraphGeneration& generation);

    /** Builds, publishes and installs a new generation; a failure code when no root was built. */
    GraphResult rebuildUnifiedGraphTopology();

    /** Prepares the root in the live player, publishes its generation and
        makes playback ready; the live graph stays when the root cannot be prepared. */
    GraphResult installBuiltGraph (std::unique_ptr<audioengine::graph::Node> root, std::shared_ptr<GraphGeneration> generation);

    /** The rebuild entry: runs a rebuild when the graph may, reports the outcome
        to onDone (true only when one ran and succeeded) and logs a failure at
        most once a minute per code. */
    void rebuildGraphTopology (std::function<void (bool)> onDone, GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin);

    /** The next id for an engine node the node chain makes itself: 0xBFC00000 | n, unique for 2^20 calls. */
    uint32_t generateSyntheticNodeId() noexcept         { return nodeRegistry->allocateUnifiedNodeId(); }

    /** The builder every rebuild uses (made on first use when the engine factory gives none). */
    UnifiedGraphBuilder& getOwnUnifiedGraphBuilder();

    /** Raised by a build that found no route to the output; lowered by the next build that does. */
    void setNoRouteToOutput (bool noRoute) noexcept     { noRouteToOutput.store (noRoute); }

    /** Rebuilds that ran (successful or not), and the reasons and origin of the last one (tests, diagnostics). */
    struct RebuildRecord { int count = 0; int32_t reasons = 0; ChangeOrigin origin = ChangeOrigin::Internal; };
    RebuildRecord getRebuildRecord() const;

    /** True when the node's signal reaches the output of the generation the
        graph plays; false for every id before the first successful build. */
    bool isNodeOnActivePath (uint32_t nodeId) const;

    /** The result of the last rebuild that ran. */
    GraphResult getLastRebuildResult() const;

    //==============================================================================
    // Playback (SorvelNodeGraph_Playback.cpp).
    /** Sizes the buffers, prepares the nodes and builds the first generation. */
    void prepareToPlay (double newSampleRate, int newBlockSize);

    /** Audio thread: plays the current generation into output, in chunks of
        the prepared size; silence whenever the graph is not ready or another
        thread is already processing. */
    void processBlock (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, double timeSeconds);

    /** The longest latency from an input to the active output, in samples; 0 when it cannot be computed. */
    int getTotalLatencySamples() override;

    /** Blocks that fell back to silence (diagnostics, tests). */
    int64_t getSilentFallbackCount() const noexcept      { return silentFallbacks.load(); }

    //==============================================================================
    // Rebuild scheduling (SorvelNodeGraph_RebuildScheduling.cpp).
    /** Debounces a rebuild by rebuildDebounceMs from the first request; later
        requests only add their reasons. True when this call started a schedule. Any thread. */
    bool scheduleUnifiedRebuild (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin);

    /** Runs a scheduled rebuild now. */
    void triggerPendingUnifiedRebuild();

    /** Drops a scheduled rebuild. */
    void cancelPendingChanges();

    static constexpr int rebuildDebounceMs = 100;

    //==============================================================================
    // Offline render clone (SorvelNodeGraph_RenderClone.cpp).
    /** A clone of this graph for an offline render, or null. Any thread: the
        snapshot is taken on the message thread unless the run is headless.
        Clone building from one graph is serialised. */
    std::unique_ptr<SorvelNodeGraph> createRenderClone() const;

    /** Builds a clone from a payload without touching any live graph; null,
        with the reason in error when given, for an invalid payload, a
        document that does not load or a document whose connections form a
        cycle. The clone's nodes see coreContext. */
    static std::unique_ptr<SorvelNodeGraph> buildOfflineRenderClone (const sorvel::RenderClonePayload& payload,
                                                                     SorvelCoreContext* coreContext,
                                                                     juce::String* error = nullptr);

    /** Prepares a clone for rendering at a fixed rate and block size: offline
        mode, output chosen, primed, topology built, generation published and
        cores synced. False, with the reason in error, when any step fails;
        invalid settings change nothing. The clone's owning worker thread. */
    bool prepareOfflineRenderClone (double newSampleRate, int newBlockSize, juce::String* error = nullptr) override;

    /** Switches the graph into offline mode: playback ready, input pass-through
        forced, marked as a clone, an Output made active when none is. */
    void enableForOfflineRendering();

    bool primeUnifiedGraphForOfflineRender() override;
    void flushPendingParameterChangesForRender() override;

    /** Copies every node's parameter values into the cores of the generation the graph plays. */
    void synchronizeUnifiedNodesToCores (const juce::String& reason) override;

    /** The core the playing generation holds for the node, or null. */
    std::shared_ptr<SorvelNodes::SorvelProcessingCore> getGenerationCoreForNode (uint32_t nodeId) override;

    /** Copies an input block into the pass-through buffer (grows, never shrinks it). */
    void setPassthroughInputBuffer (const juce::AudioBuffer<float>* source, int numSamples);

    bool isOfflineRenderCloneGraph() const noexcept      { return isOfflineRenderClone.load(); }
    int32_t getCurrentOutputChannels() const noexcept    { return currentOutputChannels; }

    sorvel::RenderClonePayload createRenderClonePayload() override;

    //==============================================================================
    // The render face (SorvelNodeGraph_RenderFace.cpp).
    sorvel::ActiveOutputSettings getRenderOutputSettings() override;
    void setActiveOutputSourceChannels (int channels) override;
    /** setMaxOutputChannels on the active output: the node's channel count. */
    void setActiveOutputMaxChannels (int channels);
    void setActiveOutputSourceBitDepth (int bits) override;
    sorvel::NodeChannelTraits getNodeRoutingInfo (uint32_t nodeId) override;
    bool anyNodeNeedsSourceLoudness() override;
    bool allSourceLoudnessProvided() override;
    ScopedDitheringSuppressor acquireDitheringSuppressor() override;
    double computeAutomaticTailSeconds() override;

    /** The longest enabled Output tail (its own length, else the nodes'
        automatic tail), clamped to 0 … 300 s. */
    double getMaxOutputTailSeconds();

    /** The settings store of the core context, else the process-wide default. Never null. */
    sorvel::ISettingsStore& getSettingsStore() const;

    //==============================================================================
    // Offline preparation (SorvelNodeGraph_OfflinePreparation.cpp).
    sorvel::GraphFingerprint computeGraphFingerprint() override;
    SorvelNodes::OfflineRenderCapabilities collectOfflineRenderCapabilities() override;
    sorvel::OfflineRenderAggregateResult prepareNodesForOfflineRender (const SorvelNodes::OfflineRenderPreparationContext& context) override;
    void invalidateNodePropertyCaches() override;
    sorvel::ParameterValueMap snapshotAllParameters() override;

    //==============================================================================
    // Queries (SorvelNodeGraph_Queries.cpp).
    bool hasNode (uint32_t nodeId);
    bool hasNodeOfType (const juce::String& type);
    bool isInputNode (uint32_t nodeId);
    bool isOutputNode (uint32_t nodeId);
    /** True when the id reaches an Output node along connections (itself included). */
    bool hasConnectionPathToOutput (uint32_t nodeId);
    /** The candidates fed by something whose signal never reaches an Output (none without Outputs). */
    juce::Array<uint32_t> findNodesWithoutPathToOutput (const juce::Array<uint32_t>& candidates);
    /** The first connection's destination from the id that is an audio node; 0 for none. */
    uint32_t getFirstDownstreamAudioNode (uint32_t nodeId);
    /** True when the id reaches an Output node along the given connections (itself included). */
    bool hasPathToOutput (uint32_t nodeId, const std::vector<ConnectionManager::NodeConnection>& connections);
    /** Whether the map gives the id the type "Input" (or "Output"), exactly or canonically. */
    static bool isInputInTypeMap (uint32_t nodeId, const std::map<uint32_t, juce::String>& types);
    static bool isOutputInTypeMap (uint32_t nodeId, const std::map<uint32_t, juce::String>& types);
    /** A live audio node that is neither an input nor an output: what bypass-all acts on. */
    static bool isEffectNode (const SorvelNodes::SorvelNode* node);
    /** Message thread only: sets the bypass of every effect node and returns
        how many; elsewhere it asserts and changes nothing. */
    int bypassAllEffectNodes (bool shouldBypass);

    /** Builds the current generation's engine graph straight from the cores
        it already holds (no new cores) and installs it; counted process-wide.
        False when there is nothing to build. */
    bool buildLightweightGraphFromCores();

    //==============================================================================
    // Macros (SorvelNodeGraph_Macros.cpp).
    /** Resolves the knob positions of a macro set and writes the values into
        this graph's nodes; the number of parameters set. Message thread. */
    int applyParameterValues (const sorvel::macro::MacroSet& macros, const std::map<juce::String, float>& knobs);

protected:
    /** The node error hook: records nothing itself; callers see the 0 result. */
    virtual void reportNodeError (int32_t code, const juce::String& message);

    /** The last node error reported (code 0: none). */
    struct NodeError { int32_t code = 0; juce::String message; };
    NodeError getLastNodeError() const;

    /** Turns posted tasks away from here on (waiting for one running now). A
        subclass's destructor calls it first: a task must not run while the
        subclass part is already gone. */
    void closePostedTaskGate() { postGate->close(); }

private:
    class DeferredOperationTimer;
    struct CallbackEntry
    {
        uint64_t id = 0;
        std::function<void (int)> fn;
    };
    struct RemovalCallbackEntry
    {
        uint64_t id = 0;
        std::function<void (uint32_t)> fn;
    };

    void attachToSessionAtConstruction (sorvel::IAudioSession* session);

protected:
    /** The node object for a type text (null for an unknown type); registers nothing. Message thread. */
    std::shared_ptr<SorvelNodes::SorvelNode> createNodeOfType (const juce::String& type, uint32_t nodeId);
    std::shared_ptr<SorvelNodes::SorvelAudioNode> createAudioNode (const juce::String& type, uint32_t nodeId);

private:
    static juce::String resolveNodeType (const juce::String& nodeType);
    NodeInfo makeNodeInfo (uint32_t nodeId, const juce::String& type, const juce::String& displayName,
                           juce::Point<double> position, const SorvelNodes::SorvelNode* node) const;
    void installParameterCallback (SorvelNodes::SorvelAudioNode& node, uint32_t nodeId);
    /** Wires a node the factory made into the graph and the registry; nodeLock is held. */
    bool registerCreatedNode (const std::shared_ptr<SorvelNodes::SorvelNode>& node, unsigned id, const juce::String& type,
                              const juce::String& name, juce::Point<double> position, bool isVisual);
    void notifyParameterChanged (uint32_t nodeId, const juce::String& parameterName);
    void afterStructuralAdd (bool mayUseUpdater);
    bool canUpdatePlayer() const;
    void clearGraphNoLock();
    void shutdownPlayback();
    bool isMessageThreadNow() const;
    void createGenerationMachinery();
    void runScheduledRebuildIfDue();
    bool takeScheduledRebuild (int32_t& reasons, ChangeOrigin& origin);
    void processChunk (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int start, int frames,
                       juce::MidiBuffer& midi, double timeSeconds) noexcept;
    void installPassthroughBlock();
    void attachSessionUnderNodeLock (sorvel::IAudioSession* session);
    void notifyRenderGraphChangeListeners (ChangeType type);

    // Injected collaborators (not owned).
    sorvel::IUndoHost& undoHost;
    SorvelCoreContext* coreContext = nullptr;
    sorvel::IAudioSession* audioSession = nullptr;
    int64_t sessionListenerToken = 0;
    RenderLifecycleController* renderLifecycleController = nullptr;

    // Callback lists.
    std::vector<CallbackEntry> changeCallbacks;
    juce::CriticalSection changeCallbackLock;
    uint64_t nextChangeCallbackId = 1;
    std::vector<RemovalCallbackEntry> nodeRemovalCallbacks;
    juce::CriticalSection nodeRemovalCallbackLock;
    uint64_t nextNodeRemovalCallbackId = 1;
    std::vector<sorvel::IRenderGraphChangeListener*> renderGraphChangeListeners;
    juce::CriticalSection renderListenerLock;

    // Locks and owned components, in construction order.
    juce::CriticalSection nodeLock;
    std::unique_ptr<ConnectionManager> connectionManager;
    std::unique_ptr<NodeRegistry> nodeRegistry;
    std::shared_ptr<GraphSerializer> graphSerializer;
    std::shared_ptr<NodePlayerSlot> nodePlayerSlot;
    std::unique_ptr<RebuildGuardState> rebuildGuardState;
    std::shared_ptr<PlaybackModeCoordinator> graphModeManager;
    std::unique_ptr<sorvel::threading::HeadlessMessageThread> headlessThread;
    std::unique_ptr<sorvel::IUnifiedGraphBuilder> unifiedGraphBuilder;
    std::unique_ptr<audioengine::graph::NodeGraph> preparationNodeGraph;
    std::shared_ptr<GraphGenerationManager> generationManager;
    std::shared_ptr<SorvelGraphRebuildUpdater> rebuildUpdater;
    std::shared_ptr<sorvel::TransportContextManager> transportContextManager;
    std::unique_ptr<UnifiedGraphBuilder> ownBuilder;
    std::shared_ptr<SafeNodePlayer> livePlayer;
    std::atomic<SafeNodePlayer*> livePlayerRaw { nullptr };
    std::atomic<bool> hasPlayer { false };
    std::unique_ptr<DeferredOperationTimer> deferredOperationTimer;
    std::shared_ptr<sorvel::IAudioSession> ownedTestSession;

    // Shared factories (not owned).
    sorvel::INodeFactory* stubNodeFactory = nullptr;
    sorvel::IEngineNodeFactory* bridgeNodeFactory = nullptr;
    const sorvel::IGraphClock* graphClock = &sorvel::SystemGraphClock::instance();

    // Playback and state.
    double sampleRate = 0.0;
    int32_t blockSize = 0;
    std::atomic<bool> prepared { false };         ///< read by posted rebuild requests on the message thread
    int32_t currentOutputChannels = 2;
    std::atomic<uint64_t> graphRevision { 0 };
    std::atomic<bool> shuttingDown { false };
    bool notificationsDisabled = false;
    std::atomic<bool> batchOperationActive { false }; ///< also read outside nodeLock (isInBatchOperation)
    int32_t batchDepth = 0;
    bool rebuildSuppressed = false;
    std::atomic<bool> parameterNotifyActive { false }; ///< guards notifyParameterChanged against re-entry
    std::atomic<bool> processedPlaybackBypassed { false };
    std::shared_ptr<GraphPostGate> postGate = std::make_shared<GraphPostGate>(); ///< posted tasks run inside it; the destructor closes it
    std::atomic<bool> loadingProcessedResult { false };
    std::atomic<bool> renderingActive { false };
    std::atomic<bool> publishingGeneration { false };
    std::function<bool()> deferralCallback;
    std::atomic<bool> forceUnifiedInputPassthrough { false };
    std::atomic<bool> isOfflineRenderClone { false };
    std::atomic<bool> noRouteToOutput { false };
    juce::AudioBuffer<float> processingBuffer;
    juce::AudioBuffer<float> passthroughInputBuffer;
    SorvelNodes::OfflineRenderSourceBlock passthroughBlock;
    std::atomic<int> passthroughValidFrames { 0 };
    std::atomic<bool> passthroughReady { false };
    std::atomic<int64_t> silentFallbacks { 0 };
    audioengine::MidiMessageArray processMidi;

    // Scheduled rebuild (debounced on the graph clock, applied by the deferred tick).
    std::atomic<bool> rebuildOwed { false };      ///< asked for before prepareToPlay, which performs it
    std::atomic<bool> rebuildScheduled { false };
    std::atomic<int32_t> scheduledReasons { 0 };
    std::atomic<bool> scheduledExternal { false };
    std::atomic<int64_t> scheduledAtMs { 0 };

    mutable juce::CriticalSection rebuildRecordLock;
    RebuildRecord rebuildRecord;
    GraphResult lastRebuildResult;
    std::shared_ptr<const std::unordered_set<uint32_t>> liveActivePath;
    std::atomic<bool> missingPathAlertShown { false };
    WarningPresenter warningPresenter;
    std::atomic<int32_t> internalChangeCount { 0 };
    std::atomic<bool> playbackReady { false };
    std::atomic<bool> audioCallbackActive { false };
    std::atomic<int> forcedRebuildRequests { 0 };
    std::atomic<int> batchRebuildRequests { 0 };
    std::atomic<bool> manualBuildMode { false };
    juce::CriticalSection deferralCallbackLock;
    std::unique_ptr<RegistryConnectionStore> connectionStore;
    int64_t processCallCount = 0;
    int64_t graphRebuildCount = 0;
    double totalProcessingTime = 0.0;
    double lastProcessTime = 0.0;
    double lastRebuildTimeMs = 0.0;
    int32_t lastBufferSize = 0;
    int32_t lastChannelCount = 0;
    mutable juce::CriticalSection nodeErrorLock;
    NodeError lastNodeError;

    static std::atomic<int32_t> lightweightBuildCallCount;

    // Render clones: one clone build at a time from this graph; a priming task
    // that gave up waiting finds the counter moved on and does nothing.
    mutable std::mutex cloneBuildMutex;
    std::atomic<uint64_t> taskValidityCounter { 0 };

    /** rebuildGraphTopology with its outcome (the reason when none ran). */
    GraphResult rebuildGraphTopologyWithValidation (GraphRebuildCoordinator::RebuildReason reason, ChangeOrigin origin);
    bool runOfflinePrimeTask (uint64_t capturedValidity);
    /** No timer-driven rebuilds on a graph that renders offline. Any thread. */
    void stopDeferredOperationTimer();
    std::vector<std::shared_ptr<SorvelNodes::SorvelAudioNode>> collectAudioNodesForRender();

    JUCE_DECLARE_WEAK_REFERENCEABLE (SorvelNodeGraph)
    JUCE_DECLARE_NON_COPYABLE (SorvelNodeGraph)
};
