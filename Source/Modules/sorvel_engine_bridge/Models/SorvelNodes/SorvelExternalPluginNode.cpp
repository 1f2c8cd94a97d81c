#include "SorvelExternalPluginNode.h"
#include "PlayHeadStub.h"

#include <sorvel_core/Models/SorvelNodes/plugin/ExternalPluginParameters.h>
#include <sorvel_core/utils/GuiMessageLoop.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_core/utils/SafePluginDisposal.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/Models/PluginManager/PluginIdentifierRules.h>

#include <chrono>
#include <mutex>

namespace SorvelNodes
{

namespace
{
    using Dispatch = sorvel::threading::WeakRefDispatchHelper;

    // How long a load waits for the message thread to create a VST3 instance;
    // a busy message thread makes the load fail instead of hanging it.
    constexpr int externalNodeCreationTimeoutMs = 20000;
    constexpr int externalNodeWorkerWaitMs = 60000;
    constexpr int externalNodeDispatchWaitMs = 2000;

    struct ExternalNodeFormats
    {
        std::mutex mutex;
        juce::AudioPluginFormatManager manager;

        ExternalNodeFormats() { manager.addFormat (new juce::VST3PluginFormat()); }
    };

    ExternalNodeFormats& externalNodeFormats()
    {
        static ExternalNodeFormats formats;
        return formats;
    }

    bool externalNodeOnFrameworkMessageThread()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }

    /** Owns a created instance on its way to the message thread; disposes of it when the hand-over fails. */
    struct ExternalNodePluginCarrier
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        ~ExternalNodePluginCarrier() { sorvel::safeDestroyPlugin (std::move (instance), false); }
    };
}

//==============================================================================
SorvelExternalPluginNode::SorvelExternalPluginNode (uint32_t nodeId, const juce::PluginDescription& description)
    : SorvelAudioNode ((int32_t) nodeId, "External Plugin", ExternalPluginParameters::createLayout (false), true),
      quiesceState (std::make_shared<Dispatch::QuiesceState>())
{
    namespace EPP = ExternalPluginParameters;
    rawInputGain = SorvelAudioNode::getRawParameterValue (EPP::inputGain);
    rawOutputGain = SorvelAudioNode::getRawParameterValue (EPP::outputGain);
    rawMix = SorvelAudioNode::getRawParameterValue (EPP::mix);
    rawEnabled = SorvelAudioNode::getRawParameterValue (EPP::pluginEnabled);
    rawSidechainEnabled = SorvelAudioNode::getRawParameterValue (EPP::sidechainEnabled);

    if (description.name.isNotEmpty())
    {
        const auto copy = description;
        Dispatch::postWeakRefAsync (this, quiesceState, [copy] (SorvelExternalPluginNode& node)
        {
            node.launchAsyncPluginInstantiation (copy, node.beginLoad());
        });
    }
}

SorvelExternalPluginNode::~SorvelExternalPluginNode()
{
    quiesceState->isBeingDestroyed = true;
    removalRequested = true;
    cancelPendingUpdate();
    stopTimer();
    changeNotifier.cancel();

    // Background loads still running post their results here; they find the
    // node being destroyed and dispose of them. Every wait is bounded.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) externalNodeWorkerWaitMs;

    if (externalNodeOnFrameworkMessageThread())
    {
        while (quiesceState->pendingDetachedWorkers.load() > 0 && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    else
    {
        std::unique_lock<std::mutex> lock (quiesceState->mutex);
        quiesceState->condition.wait_for (lock, std::chrono::milliseconds (externalNodeWorkerWaitMs),
                                          [this] { return quiesceState->pendingDetachedWorkers.load() == 0; });
    }

    if (quiesceState->pendingDetachedWorkers.load() > 0)
        jassertfalse; // a plug-in load did not finish in time; its result will be disposed of

    if (! sorvel::isGuiMessageLoopAvailable())
    {
        std::unique_lock<std::mutex> lock (quiesceState->mutex);
        if (! quiesceState->condition.wait_for (lock, std::chrono::milliseconds (externalNodeDispatchWaitMs),
                                                [this] { return quiesceState->inFlightDispatches.load() == 0; }))
            jassertfalse; // work posted for this node is still in flight
    }

    unloadPlugin();
    masterReference.clear();
}

//==============================================================================
void SorvelExternalPluginNode::registerPluginFormat (std::unique_ptr<juce::AudioPluginFormat> format)
{
    if (format == nullptr)
        return;

    auto& formats = externalNodeFormats();
    const std::lock_guard<std::mutex> lock (formats.mutex);
    formats.manager.addFormat (format.release());
}

juce::AudioPluginFormat* SorvelExternalPluginNode::findFormat (const juce::PluginDescription& description)
{
    auto& formats = externalNodeFormats();
    const std::lock_guard<std::mutex> lock (formats.mutex);

    for (int i = 0; i < formats.manager.getNumFormats(); ++i)
        if (formats.manager.getFormat (i)->getName() == description.pluginFormatName)
            return formats.manager.getFormat (i);

    return nullptr;
}

bool SorvelExternalPluginNode::isPluginBlacklisted (const juce::PluginDescription& description)
{
    return sorvel::isRefusedPluginDescription (description);
}

std::unique_ptr<juce::AudioPluginInstance> SorvelExternalPluginNode::createInstance (const juce::PluginDescription& description,
                                                                                     double sampleRate, int blockSize)
{
    auto* format = findFormat (description);
    if (format == nullptr)
        return {};

    std::unique_ptr<juce::AudioPluginInstance> instance;
    auto create = [&]
    {
        try
        {
            juce::String error;
            instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        }
        catch (...)
        {
            instance.reset();
        }
        return instance != nullptr;
    };

    // The framework creates every instance on its message thread and would
    // wait for it without limit; going there ourselves bounds the wait. A
    // VST3 plug-in cannot be had without that thread.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        if (description.pluginFormatName != "VST3")
            create();
        return instance;
    }

    sorvel::MessageThreadInvoker::invokeBlockingOnFrameworkThread (create, externalNodeCreationTimeoutMs);
    return instance;
}

//==============================================================================
uint64_t SorvelExternalPluginNode::beginLoad()
{
    const juce::ScopedLock sl (nodeLock);
    return ++loadGeneration;
}

bool SorvelExternalPluginNode::loadPlugin (const juce::PluginDescription& description)
{
    const auto generation = beginLoad();

    if (isPluginBlacklisted (description))
    {
        warnRefused (description);
        markUnavailableShort (description.name);
        return false;
    }

    double rate = 0.0;
    int block = 0;
    {
        const juce::ScopedLock sl (nodeLock);
        rate = currentSampleRate > 0.0 ? currentSampleRate : 44100.0;
        block = currentBlockSize > 0 ? currentBlockSize : 512;
    }

    auto instance = createInstance (description, rate, block);

    if (instance == nullptr)
    {
        markUnavailableShort (description.name);
        return false;
    }

    // A VST3 instance is installed (buses, listeners, preparation) on the
    // framework's message thread; from elsewhere the wait for it is bounded.
    if (description.pluginFormatName == "VST3" && ! externalNodeOnFrameworkMessageThread())
    {
        auto carrier = std::make_shared<ExternalNodePluginCarrier>();
        carrier->instance = std::move (instance);
        bool installed = false;
        sorvel::MessageThreadInvoker::invokeBlockingOnFrameworkThread ([this, carrier, &description, generation, &installed]
        {
            installed = installAndPreparePlugin (std::move (carrier->instance), description, generation);
            return installed;
        }, externalNodeCreationTimeoutMs);
        return installed;
    }

    return installAndPreparePlugin (std::move (instance), description, generation);
}

void SorvelExternalPluginNode::loadPluginAsync (const juce::PluginDescription& description)
{
    launchAsyncPluginInstantiation (description, beginLoad());
}

void SorvelExternalPluginNode::launchAsyncPluginInstantiation (const juce::PluginDescription& description, uint64_t generation)
{
    if (isPluginBlacklisted (description))
    {
        warnRefused (description);
        const auto name = description.name;
        Dispatch::postWeakRefAsync (this, quiesceState, [name] (SorvelExternalPluginNode& node) { node.notifyUnavailable (name); });
        return;
    }

    // Creation runs on a worker, so the message thread never blocks on it;
    // a VST3 creation inside it is carried to the message thread (bounded).
    auto workerGuard = std::make_shared<Dispatch::SharedWorkerGuard> (quiesceState);
    juce::WeakReference<SorvelExternalPluginNode> weak (this);
    const auto copy = description;
    double rate = 0.0;
    int block = 0;
    {
        const juce::ScopedLock sl (nodeLock);
        rate = currentSampleRate > 0.0 ? currentSampleRate : 44100.0;
        block = currentBlockSize > 0 ? currentBlockSize : 512;
    }

    auto isCurrent = [weak, generation] (SorvelExternalPluginNode* node)
    {
        return node != nullptr && ! node->removalRequested.load() && node->loadGeneration.load() == generation;
    };

    const bool started = juce::Thread::launch ([this, workerGuard, weak, copy, rate, block, generation, isCurrent]
    {
        // The destructor waits for this worker (workerGuard), so the node outlives the checks below.
        if (! isCurrent (this))
            return;

        auto carrier = std::make_shared<ExternalNodePluginCarrier>();
        carrier->instance = createInstance (copy, rate, block);

        if (carrier->instance == nullptr)
        {
            const auto name = copy.name;
            Dispatch::postWeakRefAsync (this, quiesceState, [name] (SorvelExternalPluginNode& node) { node.notifyUnavailable (name); });
            return;
        }

        auto install = [this, weak, carrier, copy, generation, isCurrent]
        {
            if (weak.get() == nullptr || quiesceState->isBeingDestroyed.load() || ! isCurrent (this))
                return false; // the carrier disposes of the instance, unprepared

            bool installed = false;
            try
            {
                installed = installAndPreparePlugin (std::move (carrier->instance), copy, generation);
            }
            catch (...)
            {
                installed = false;
            }

            if (! installed && loadGeneration.load() == generation)
                markUnavailableShort (copy.name);
            return installed;
        };

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            sorvel::MessageThreadInvoker::invokeBlockingOnFrameworkThread (install, externalNodeCreationTimeoutMs);
        else
            install();
    });

    if (! started)
        markUnavailableShort (description.name);
}

bool SorvelExternalPluginNode::installAndPreparePlugin (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                       const juce::PluginDescription& description, uint64_t generation)
{
    if (instance == nullptr)
        return false;

    double rate = 0.0;
    int block = 0;
    Installed old;
    juce::AudioPluginInstance* installedInstance = instance.get();

    {
        const juce::ScopedLock sl (nodeLock);

        if (removalRequested.load() || loadGeneration.load() != generation)
        {
            sorvel::safeDestroyPlugin (std::move (instance), false);
            return false;
        }

        old = dropExistingPluginLocked();

        try
        {
            instance->enableAllBuses();
            instance->setPlayHead (&PlayHeadStub::get());
        }
        catch (...)
        {
            sorvel::safeDestroyPlugin (std::move (instance), false);
            sorvel::safeDestroyPlugin (std::move (old.instance), old.prepared);
            throw;
        }

        rate = juce::jmax (0.0, currentSampleRate);
        block = juce::jmax (0, currentBlockSize);
        pluginInstance = std::move (instance);
        pluginDescription = description;
        pluginPrepared = false;
        attachListenersLocked();
        cachedLatencySamples = pluginInstance->getLatencySamples();
    }

    sorvel::safeDestroyPlugin (std::move (old.instance), old.prepared);

    bool stateWaits = false;
    {
        const juce::ScopedLock sl (nodeLock);
        stateWaits = pendingPluginState.isValid() && pendingStateGeneration == generation;
    }

    // Without graph settings a held-back preset state still gets its instance
    // prepared, so the state is applied before anyone sees the plug-in.
    if (rate > 0.0 && block > 0)
        preparePluginOnCorrectThread (rate, block);
    else if (stateWaits)
        preparePluginOnCorrectThread (44100.0, 512);

    bool success = false;
    {
        const juce::ScopedLock sl (nodeLock);

        if (loadGeneration.load() == generation && pluginInstance.get() == installedInstance)
        {
            refreshCachesLocked();
            success = true;
        }
    }

    if (success)
    {
        if (externalNodeOnFrameworkMessageThread())
            notifyAvailable (description, generation);
        else
            Dispatch::postWeakRefAsync (this, quiesceState, [description, generation] (SorvelExternalPluginNode& node)
            {
                node.notifyAvailable (description, generation);
            });
    }

    return success;
}

SorvelExternalPluginNode::Installed SorvelExternalPluginNode::dropExistingPluginLocked()
{
    Installed old;

    if (pluginInstance != nullptr)
    {
        detachListenersLocked();
        old.prepared = pluginPrepared;
        old.instance = std::move (pluginInstance);
    }

    pluginPrepared = false;
    preparedSampleRate = 0.0;
    preparedBlockSize = 0;
    pluginDescription = {};
    return old;
}

void SorvelExternalPluginNode::unloadPlugin()
{
    Installed old;
    {
        const juce::ScopedLock sl (nodeLock);
        if (pluginInstance == nullptr)
            return;

        old = dropExistingPluginLocked();
        refreshCachesLocked();
    }

    sorvel::safeDestroyPlugin (std::move (old.instance), old.prepared);
}

void SorvelExternalPluginNode::injectTestPluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    Installed old;
    {
        const juce::ScopedLock sl (nodeLock);
        old = dropExistingPluginLocked();
        pluginInstance = std::move (instance);

        if (pluginInstance != nullptr)
        {
            pluginInstance->fillInPluginDescription (pluginDescription);
            pluginInstance->setPlayHead (&PlayHeadStub::get());
            attachListenersLocked();
        }

        refreshCachesLocked();
    }

    sorvel::safeDestroyPlugin (std::move (old.instance), old.prepared);
}

void SorvelExternalPluginNode::attachListenersLocked()
{
    if (pluginInstance == nullptr || listening)
        return;

    pluginInstance->addListener (this);
    for (auto* parameter : pluginInstance->getParameters())
        parameter->addListener (this);
    listening = true;
}

void SorvelExternalPluginNode::detachListenersLocked()
{
    if (pluginInstance == nullptr || ! listening)
        return;

    for (auto* parameter : pluginInstance->getParameters())
        parameter->removeListener (this);
    pluginInstance->removeListener (this);
    listening = false;
}

void SorvelExternalPluginNode::refreshCachesLocked()
{
    if (pluginInstance != nullptr)
    {
        auto* in = pluginInstance->getBus (true, 0);
        auto* out = pluginInstance->getBus (false, 0);
        cachedInputChannels = juce::jmax (1, in != nullptr ? in->getNumberOfChannels() : 0);
        cachedOutputChannels = juce::jmax (1, out != nullptr ? out->getNumberOfChannels() : 0);
        cachedLatencySamples = pluginInstance->getLatencySamples();
        cachedAcceptsMidi = pluginInstance->acceptsMidi();
        cachedProducesMidi = pluginInstance->producesMidi();
        cachedReady = pluginPrepared;
    }
    else
    {
        cachedInputChannels = 2;
        cachedOutputChannels = 2;
        cachedLatencySamples = 0;
        cachedAcceptsMidi = false;
        cachedProducesMidi = false;
        cachedReady = true;
    }
}

//==============================================================================
void SorvelExternalPluginNode::prepareForRemoval()
{
    removalRequested = true;
    const auto deadline = juce::Time::getMillisecondCounter() + 500;

    while (processingInFlight.load() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    Dispatch::postWeakRefAsync (this, quiesceState, [] (SorvelExternalPluginNode& node) { node.releasePluginResources(); });
    quiesceState->isBeingDestroyed = true;
}

void SorvelExternalPluginNode::releasePluginResources()
{
    const juce::ScopedLock sl (nodeLock);
    if (pluginInstance == nullptr)
        return;

    detachListenersLocked();

    try
    {
        pluginInstance->suspendProcessing (true);
        pluginInstance->releaseResources();
    }
    catch (...) {}

    pluginPrepared = false;
    preparedSampleRate = 0.0;
    preparedBlockSize = 0;
}

//==============================================================================
void SorvelExternalPluginNode::markUnavailableShort (const juce::String& name)
{
    markPluginUnavailable (true, name);
}

void SorvelExternalPluginNode::markPluginUnavailable (bool isUnavailable, const juce::String& pluginName)
{
    if (isUnavailable)
    {
        {
            const juce::ScopedLock sl (nodeLock);
            unavailablePluginName = pluginName;
        }
        unavailable = true;

        if (! isBypassed())
        {
            setBypass (true);
            autoBypassed = true;
        }
        return;
    }

    {
        const juce::ScopedLock sl (nodeLock);
        unavailablePluginName = {};
    }
    unavailable = false;

    if (autoBypassed.exchange (false))
        setBypass (false);
}

juce::String SorvelExternalPluginNode::getUnavailablePluginName() const
{
    const juce::ScopedLock sl (nodeLock);
    return unavailablePluginName;
}

void SorvelExternalPluginNode::notifyUnavailable (const juce::String& name)
{
    setDisplayName (name);
    if (graphServices != nullptr)
        graphServices->setNodeDisplayName ((uint32_t) getNodeId(), name);
    markPluginUnavailable (true, name);
}

void SorvelExternalPluginNode::notifyAvailable (const juce::PluginDescription& description, uint64_t generation)
{
    if (loadGeneration.load() != generation)
        return;

    setDisplayName (description.name);
    if (graphServices != nullptr)
        graphServices->setNodeDisplayName ((uint32_t) getNodeId(), description.name);
    markPluginUnavailable (false, {});
}

void SorvelExternalPluginNode::warnRefused (const juce::PluginDescription& description)
{
    const auto text = "The plugin '" + description.name + "' by " + description.manufacturerName
                    + " is currently disabled due to known compatibility issues.\n\nThis helps prevent crashes and hangs in the application.";

    // The alert only where someone can see it; a headless run logs it.
    if (sorvel::isHeadlessRunEnvironment() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        sorvel::logLine (sorvel::LogLevelWarn, "SorvelExternalPluginNode", text);
        return;
    }

    juce::MessageManager::callAsync ([text]
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Plugin Unavailable", text, "OK");
    });
}

//==============================================================================
bool SorvelExternalPluginNode::isPluginLoaded() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance != nullptr;
}

juce::AudioPluginInstance* SorvelExternalPluginNode::getPluginInstance() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance.get();
}

juce::PluginDescription SorvelExternalPluginNode::getPluginDescription() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginDescription;
}

juce::String SorvelExternalPluginNode::getPluginName() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance != nullptr ? pluginInstance->getName() : juce::String ("No Plugin");
}

int SorvelExternalPluginNode::getNumInputBuses() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance != nullptr ? pluginInstance->getBusCount (true) : 1;
}

int SorvelExternalPluginNode::getNumOutputBuses() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance != nullptr ? pluginInstance->getBusCount (false) : 1;
}

int SorvelExternalPluginNode::getNumPluginParameters() const
{
    const juce::ScopedLock sl (nodeLock);
    return pluginInstance != nullptr ? pluginInstance->getParameters().size() : 0;
}

SorvelExternalPluginNode::ParameterInfo SorvelExternalPluginNode::getPluginParameterInfo (int index) const
{
    const juce::ScopedLock sl (nodeLock);
    ParameterInfo info;

    if (pluginInstance == nullptr || ! juce::isPositiveAndBelow (index, pluginInstance->getParameters().size()))
        return info;

    auto* parameter = pluginInstance->getParameters()[index];
    info.name = parameter->getName (256);
    info.label = parameter->getLabel();
    info.value = parameter->getValue();
    info.defaultValue = parameter->getDefaultValue();
    info.automatable = true;
    info.meta = false;
    info.numSteps = 0;

    if (auto text = parameter->getText (info.value, 256); text.isNotEmpty())
        info.valueTexts.add (text);
    return info;
}

void SorvelExternalPluginNode::setPluginParameter (int index, float normalisedValue)
{
    const juce::ScopedLock sl (nodeLock);
    if (pluginInstance != nullptr && juce::isPositiveAndBelow (index, pluginInstance->getParameters().size()))
        pluginInstance->getParameters()[index]->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalisedValue));
}

float SorvelExternalPluginNode::getPluginParameter (int index) const
{
    const juce::ScopedLock sl (nodeLock);
    if (pluginInstance != nullptr && juce::isPositiveAndBelow (index, pluginInstance->getParameters().size()))
        return pluginInstance->getParameters()[index]->getValue();
    return 0.0f;
}

void SorvelExternalPluginNode::resetToDefault()
{
    const juce::ScopedLock sl (nodeLock);
    if (pluginInstance != nullptr)
        for (auto* parameter : pluginInstance->getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

bool SorvelExternalPluginNode::hasSidechainInput() const
{
    return getSidechainChannelCount() > 0;
}

int SorvelExternalPluginNode::getSidechainChannelCount() const
{
    const juce::ScopedLock sl (nodeLock);
    if (pluginInstance == nullptr || pluginInstance->getBusCount (true) < 2)
        return 0;

    auto* bus = pluginInstance->getBus (true, 1);
    return bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
}

int SorvelExternalPluginNode::getSidechainStartChannel() const
{
    const juce::ScopedLock sl (nodeLock);
    if (getSidechainChannelCount() <= 0)
        return -1;

    auto* main = pluginInstance->getBus (true, 0);
    return main != nullptr ? main->getNumberOfChannels() : 0;
}

juce::String SorvelExternalPluginNode::getDescription() const
{
    const juce::ScopedLock sl (nodeLock);
    if (pluginInstance == nullptr)
        return "External Plugin Node (Empty, ID: " + juce::String (getNodeId()) + ")";
    return "External Plugin Node: " + pluginInstance->getName() + " (ID: " + juce::String (getNodeId()) + ")";
}

} // namespace SorvelNodes
