// Making render contexts and filling a leased one with the graph a job renders.

#include "RenderContextPool.h"

#include "RenderContextDispatch.h"

#include <sorvel_core/Models/NodeGraph/SorvelNodeGraph.h>
#include <sorvel_core/Models/Presets/MacroSet.h>
#include <sorvel_core/interfaces/SorvelCoreContext.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/TokenRegistry.h>
#include <sorvel_core/utils/TraceSwitches.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>
#include <sorvel_engine_bridge/Audio/AudioEngineDeviceAdapter.h>
#include <sorvel_engine_bridge/Models/AudioSession.h>

#include <iostream>

namespace sorvel
{

namespace
{
std::atomic<int> renderCloneOperationsInFlight { 0 };

/** Counts one render-clone initialisation for as long as it runs. */
struct RenderCloneOperationScope
{
    RenderCloneOperationScope()  { renderCloneOperationsInFlight.fetch_add (1); }
    ~RenderCloneOperationScope() { renderCloneOperationsInFlight.fetch_sub (1); }
};

void initTrace (const juce::String& line)
{
    RenderContextDispatch::appendRenderTrace (line);
}

void initDebug (const juce::String& line)
{
    if (isDtorTraceEnabled())
        juce::Logger::writeToLog (line);
}

int messageThreadStepMs()
{
    return RenderContextWaits::get().messageThreadMs;
}

ISettingsStore& contextSettingsStore (SorvelCoreContext* core)
{
    if (core != nullptr && core->settingsStore != nullptr)
        return *core->settingsStore;
    return DefaultSettingsStore::instance();
}

const TokenRegistry& contextTokenRegistry (SorvelCoreContext* core)
{
    if (core != nullptr && core->tokenRegistry != nullptr)
        return *core->tokenRegistry;
    return TokenRegistry::shared();
}

/** A JSON string parsed; anything else as it is. */
juce::var presetDocumentOf (const juce::var& presetData)
{
    if (presetData.isString())
        return juce::JSON::parse (presetData.toString());
    return presetData;
}

bool makeFileNaming (RenderContext& context, SorvelCoreContext* core, juce::String& error)
{
    auto& settings = contextSettingsStore (core);
    auto& registry = contextTokenRegistry (core);
    return RenderContextDispatch::callOnMessageThreadBlocking ([&]
    {
        context.fileNaming = std::make_unique<FileNamingUtility> (settings, registry);
        return context.fileNaming != nullptr;
    }, messageThreadStepMs(), error);
}

/** Suspends the session's transport and makes sure its Edit exists. */
bool prepareSession (RenderContext& context, juce::String& error, const std::function<bool()>& shouldCancel = {})
{
    return RenderContextDispatch::callOnMessageThreadBlocking ([&]
    {
        if (shouldCancel && shouldCancel())
            return false;
        context.audioSession->setTransportSuspended (true);
        return context.audioSession->ensureEditExists (false);
    }, messageThreadStepMs(), error);
}

bool connectGraphToSession (RenderContext& context, juce::String& error, const std::function<bool()>& shouldCancel = {})
{
    return RenderContextDispatch::callOnMessageThreadBlocking ([&]
    {
        if (shouldCancel && shouldCancel())
            return false;
        context.audioSession->setSorvelNodeGraph (context.nodeGraph.get());
        return true;
    }, messageThreadStepMs(), error);
}

/** The message-thread step of initializeContext: loads a copy of the graph
    section into the context's graph and applies the preset's macro defaults. */
bool cloneGraphStateForContext (const juce::ValueTree& graphState, RenderContext& context,
                                const juce::var& presetData, juce::String& error)
{
    if (! graphState.isValid())
    {
        error = "RenderContextPool: Failed to load preset graph into context";
        return false;
    }

    auto copy = graphState.createCopy();
    if (isGraphTraceEnabled())
        juce::Logger::writeToLog ("DEBUG cloneGraphStateForContext: created ValueTree copy with "
                                  + juce::String (copy.getNumChildren()) + " child containers");
    if (! copy.isValid())
    {
        error = "RenderContextPool: Failed to load preset graph into context";
        return false;
    }

    if (! context.nodeGraph->loadGraphFromValueTree (copy, true, nullptr))
        return false;

    const auto document = presetDocumentOf (presetData);
    const auto macros = macro::MacroSet::fromVar (document.isObject() ? document["macros"] : juce::var());
    context.nodeGraph->applyParameterValues (macros, {});
    return true;
}
} // namespace

int RenderContextPool::getRenderCloneOperationsInFlight() noexcept
{
    return renderCloneOperationsInFlight.load();
}

//==============================================================================
std::shared_ptr<RenderContext> RenderContextPool::createNewContext()
{
    try
    {
        auto context = std::make_shared<RenderContext>();
        juce::String error;

        if (cacheOwnedContexts)
        {
            initTrace ("RenderContextPool: createNewContext skipping unused standalone Edit for cache-owned context");
        }
        else if (! RenderContextDispatch::ensureEditOnMessageThread (context, engine, error, false))
        {
            juce::Logger::writeToLog ("RenderContextPool: " + error);
            return nullptr;
        }

        context->nodeGraph = std::make_unique<SorvelNodeGraph> (NullUndoHost::instance(), coreContext);

        if (! makeFileNaming (*context, coreContext, error))
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to create FileNamingUtility for new context: " + error);
            return nullptr;
        }

        context->deviceAdapter = std::make_unique<AudioEngineDeviceAdapter> (engine, &contextSettingsStore (coreContext));
        if (context->deviceAdapter->initializeOffline() != 0)
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to initialize offline AudioEngineDeviceAdapter for context");
            return nullptr;
        }

        // Offline, and the Edit made by the step below rather than now.
        context->audioSession = std::make_unique<AudioSession> (engine, *context->deviceAdapter, true, true);

        if (! prepareSession (*context, error))
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to prepare AudioSession for new context: " + error);
            return nullptr;
        }

        if (! connectGraphToSession (*context, error))
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to connect SorvelNodeGraph to AudioSession: " + error);
            return nullptr;
        }

        return context;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("RenderContextPool: Failed to create context: " + juce::String (e.what()));
        return nullptr;
    }
}

//==============================================================================
juce::ValueTree RenderContextPool::extractGraphStateFromPreset (const juce::var& presetData)
{
    if (isGraphTraceEnabled())
        juce::Logger::writeToLog ("DEBUG extractGraphStateFromPreset: ENTRY (ValueTree path)");

    if (presetData.isVoid())
        return {};

    const auto document = presetDocumentOf (presetData);
    if (! document.isObject())
        return {};

    auto tree = jsonVarToValueTree (document, 128);
    if (! tree.isValid())
        return {};

    auto graph = tree.getChildWithName ("graph");
    if (graph.isValid())
    {
        if (isGraphTraceEnabled())
            juce::Logger::writeToLog ("    Extracted 'graph' ValueTree with " + juce::String (graph.getNumChildren())
                                      + " child containers");
        return graph;
    }

    auto presetState = tree.getChildWithName ("presetState");
    if (presetState.isValid())
    {
        auto nested = presetState.getChildWithName ("graph");
        return nested.isValid() ? nested : presetState;
    }

    return tree;
}

bool RenderContextPool::initializeContext (const std::shared_ptr<RenderContext>& contextPtr, const juce::var& presetData,
                                           unsigned outputNodeId, juce::String* failureReason)
{
    if (contextPtr == nullptr)
        return false;

    auto& context = *contextPtr;

    try
    {
        if (isDtorTraceEnabled())
            std::cout << "[INIT_CTX] RenderContextPool::initializeContext ENTRY - presetData.isObject()="
                      << (presetData.isObject() ? "true" : "false") << std::endl;
        initDebug ("=== RenderContextPool::initializeContext ENTRY ===");
        initDebug ("    presetData type: " + juce::String (presetData.isObject() ? "object" : presetData.isVoid() ? "void" : "other"));

        juce::String error;

        if (context.nodeGraph != nullptr)
        {
            initDebug ("    DEBUG: Context has existing nodeGraph, clearing for reuse...");
            initTrace ("RenderContextPool: clearing existing nodeGraph for reuse");
            context.nodeGraph->clearGraph();
        }
        else
        {
            context.nodeGraph = std::make_unique<SorvelNodeGraph> (NullUndoHost::instance(), coreContext);
            initTrace ("RenderContextPool: created node graph for context");
        }

        if (context.fileNaming == nullptr && ! makeFileNaming (context, coreContext, error))
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to create FileNamingUtility for context: " + error);
            return false;
        }

        if (context.audioSession == nullptr)
        {
            juce::Logger::writeToLog ("RenderContextPool: Context missing AudioSession during initialization");
            return false;
        }

        if (! prepareSession (context, error))
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to prepare AudioSession for context: " + error);
            return false;
        }
        initTrace ("RenderContextPool: audio session ready for context");

        if (! connectGraphToSession (context, error))
        {
            juce::Logger::writeToLog ("RenderContextPool: Failed to connect SorvelNodeGraph to AudioSession: " + error);
            return false;
        }
        initTrace ("RenderContextPool: node graph connected to audio session");

        if (! cacheOwnedContexts && ! RenderContextDispatch::ensureEditOnMessageThread (contextPtr, engine, error, false))
        {
            juce::Logger::writeToLog ("RenderContextPool: " + error);
            return false;
        }
        initTrace ("RenderContextPool: ensured edit for context");

        initDebug ("RenderContextPool::initializeContext - setting forceUnifiedInputPassthrough=true BEFORE load");
        context.nodeGraph->setForceUnifiedInputPassthrough (true);

        const auto graphState = extractGraphStateFromPreset (presetData);

        juce::String stepError;
        const bool loaded = RenderContextDispatch::callOnMessageThreadBlocking ([&]
        {
            return cloneGraphStateForContext (graphState, context, presetData, stepError);
        }, messageThreadStepMs(), error);

        if (! loaded)
        {
            if (error.isNotEmpty())
                juce::Logger::writeToLog ("RenderContextPool: " + error + " while loading preset graph");
            if (stepError.isNotEmpty())
                juce::Logger::writeToLog (stepError);
            else if (error.isEmpty())
                juce::Logger::writeToLog ("RenderContextPool: Failed to load preset graph into context");
            return false;
        }
        initTrace ("RenderContextPool: loaded preset graph into context");

        if (outputNodeId != 0)
        {
            if (! context.nodeGraph->setActiveOutputNode (outputNodeId))
            {
                juce::Logger::writeToLog ("RenderContextPool::initializeContext - Failed to set active output node "
                                          + juce::String (outputNodeId));
                return false;
            }
            initDebug ("RenderContextPool::initializeContext - Set active output node to " + juce::String (outputNodeId));
        }

        initDebug ("RenderContextPool::initializeContext - preparing offline render clone");
        juce::String prepareError;
        if (! context.nodeGraph->prepareOfflineRenderClone (44100.0, 512, &prepareError))
        {
            juce::Logger::writeToLog ("RenderContextPool::initializeContext - offline clone preparation failed: " + prepareError);
            initTrace ("RenderContextPool: offline clone preparation failed | error=" + prepareError);
            if (failureReason != nullptr)
                *failureReason = prepareError;
            return false;
        }

        initTrace ("RenderContextPool: offline clone preparation complete");
        return true;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("RenderContextPool: Failed to initialize context: " + juce::String (e.what()));
        return false;
    }
}

//==============================================================================
bool RenderContextPool::initializeFromLiveGraph (const std::shared_ptr<RenderContext>& context, IRenderGraphCloneSource& source,
                                                 unsigned outputNodeId, const std::function<bool()>& shouldCancel)
{
    const RenderCloneOperationScope counted;
    auto cancelled = [&] { return shouldCancel && shouldCancel(); };

    try
    {
        if (cancelled())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromLiveGraph: cancelled before live graph snapshot");
            return false;
        }

        RenderClonePayload payload;
        juce::String error;
        const bool taken = RenderContextDispatch::callOnMessageThreadBlocking ([&]
        {
            if (cancelled())
                return false;
            payload = source.createRenderClonePayload();
            return true;
        }, messageThreadStepMs(), error);

        if (! taken)
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromLiveGraph: createRenderClonePayload MT invocation failed: "
                                      + (error.isNotEmpty() ? error : juce::String ("cancelled before snapshot")));
            return false;
        }

        if (cancelled())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromLiveGraph: cancelled after live graph snapshot");
            return false;
        }

        if (! payload.isValid())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromLiveGraph: source produced invalid clone payload");
            return false;
        }

        return initializeFromPayload (context, payload, outputNodeId, shouldCancel);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("[RenderContextPool] initializeFromLiveGraph exception: " + juce::String (e.what()));
        return false;
    }
}

bool RenderContextPool::initializeFromPayload (const std::shared_ptr<RenderContext>& contextPtr, const RenderClonePayload& payload,
                                               unsigned outputNodeId, const std::function<bool()>& shouldCancel)
{
    const RenderCloneOperationScope counted;
    auto cancelled = [&] { return shouldCancel && shouldCancel(); };

    try
    {
        if (cancelled())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: cancelled before offline clone build");
            return false;
        }

        if (contextPtr == nullptr || ! payload.isValid())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: invalid clone payload");
            return false;
        }

        auto& context = *contextPtr;
        auto clone = SorvelNodeGraph::buildOfflineRenderClone (payload, coreContext);
        if (clone == nullptr)
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: buildOfflineRenderClone failed");
            return false;
        }

        if (cancelled())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: cancelled after offline clone build");
            return false;
        }

        // The session must not point at the graph about to go.
        if (context.audioSession != nullptr && context.nodeGraph != nullptr)
        {
            context.audioSession->clearSorvelNodeGraphIfCurrent (context.nodeGraph.get());
            context.nodeGraph->connectToAudioSession (nullptr);
        }
        context.nodeGraph = std::move (clone);

        if (context.audioSession == nullptr)
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: context has no AudioSession");
            return false;
        }

        juce::String error;
        if (! prepareSession (context, error, shouldCancel))
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: AudioSession MT setup failed: "
                                      + (error.isNotEmpty() ? error : juce::String ("cancelled before AudioSession setup")));
            return false;
        }

        if (! connectGraphToSession (context, error, shouldCancel))
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: failed to connect graph to AudioSession: "
                                      + (error.isNotEmpty() ? error : juce::String ("cancelled before AudioSession connect")));
            return false;
        }

        if (cancelled())
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: cancelled after AudioSession connect");
            return false;
        }

        context.nodeGraph->setForceUnifiedInputPassthrough (true);

        if (outputNodeId != 0 && ! context.nodeGraph->setActiveOutputNode (outputNodeId))
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: failed to set active output node "
                                      + juce::String (outputNodeId));
            return false;
        }

        juce::String prepareError;
        if (! context.nodeGraph->prepareOfflineRenderClone (44100.0, 512, &prepareError))
        {
            juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload: prepareOfflineRenderClone failed: " + prepareError);
            return false;
        }

        return true;
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("[RenderContextPool] initializeFromPayload exception: " + juce::String (e.what()));
        return false;
    }
}

} // namespace sorvel
