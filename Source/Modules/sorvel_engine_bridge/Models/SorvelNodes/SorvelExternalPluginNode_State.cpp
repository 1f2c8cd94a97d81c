#include "SorvelExternalPluginNode.h"

#include <sorvel_core/Models/SorvelNodes/plugin/ExternalPluginParameters.h>
#include <sorvel_core/utils/MessageThreadInvoker.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_engine_bridge/Models/PluginManager/PluginManager.h>

namespace SorvelNodes
{

namespace
{
    constexpr int externalNodeStateTimeoutMs = 5000;

    /** Runs fn where the instance's state may be touched: VST3 on the framework message thread (bounded). */
    template <typename Fn>
    bool externalNodeOnPluginThread (const juce::String& formatName, Fn&& fn)
    {
        if (formatName != "VST3")
            return fn();
        return sorvel::MessageThreadInvoker::invokeBlockingOnFrameworkThread (fn, externalNodeStateTimeoutMs);
    }

    juce::String externalNodeOr (const juce::String& value, const char* fallback)
    {
        return value.isNotEmpty() ? value : juce::String (fallback);
    }
}

//==============================================================================
juce::ValueTree SorvelExternalPluginNode::getPluginState() const
{
    const juce::ScopedLock sl (nodeLock);
    juce::ValueTree tree ("PluginState");

    if (pluginInstance != nullptr)
    {
        tree.setProperty ("pluginName", externalNodeOr (pluginDescription.name, "Unknown Plugin"), nullptr);
        tree.setProperty ("pluginFormat", externalNodeOr (pluginDescription.pluginFormatName, "Unknown"), nullptr);
        tree.setProperty ("pluginIdentifier", externalNodeOr (pluginDescription.createIdentifierString(), "unknown"), nullptr);

        juce::MemoryBlock bytes;
        auto* instance = pluginInstance.get();
        externalNodeOnPluginThread (pluginDescription.pluginFormatName, [&]
        {
            try { instance->getStateInformation (bytes); }
            catch (...) { bytes.reset(); }
            return true;
        });
        tree.setProperty ("stateData", bytes.toBase64Encoding(), nullptr);
        lastPluginState = tree.createCopy();
        return tree;
    }

    for (auto* id : { "pluginName", "pluginFormat", "pluginIdentifier", "stateData" })
        if (lastPluginState.hasProperty (id))
            tree.setProperty (id, lastPluginState.getProperty (id), nullptr);
    return tree;
}

juce::ValueTree SorvelExternalPluginNode::saveState() const
{
    auto tree = SorvelAudioNode::saveState();

    if (const int sidechain = sidechainNodeId.load(); sidechain != 0)
        tree.setProperty ("sidechainNodeId", sidechain, nullptr);

    tree.appendChild (getPluginState(), nullptr);
    return tree;
}

bool SorvelExternalPluginNode::loadState (const juce::ValueTree& state)
{
    if (! SorvelAudioNode::loadState (state))
        return false;

    // Only the user's own bypass is restored; an automatic one came from a missing plug-in.
    const bool user = state.hasProperty ("userBypassed") && (bool) state.getProperty ("userBypassed");
    userBypassed = user;
    setBypassImmediately (user);
    autoBypassed = false;

    if (state.hasProperty ("sidechainNodeId"))
        sidechainNodeId = (int) state.getProperty ("sidechainNodeId");

    auto child = state.getChildWithName ("PluginState");
    if (! child.isValid())
        return true;

    juce::String installedIdentifier;
    bool installed = false;
    {
        const juce::ScopedLock sl (nodeLock);
        lastPluginState = child.createCopy();
        installed = pluginInstance != nullptr;
        installedIdentifier = installed ? pluginDescription.createIdentifierString() : juce::String();
    }

    const auto identifier = child.getProperty ("pluginIdentifier").toString();
    bool syncLoadFailed = false;

    if (identifier.isNotEmpty() && (! installed || installedIdentifier != identifier))
    {
        const auto name = child.getProperty ("pluginName").toString();
        const auto found = sorvel::PluginManager::getInstance().findKnownPlugin (identifier, name);

        if (found.name.isEmpty())
        {
            const auto shown = name.isNotEmpty() ? name : identifier;
            sorvel::threading::WeakRefDispatchHelper::postWeakRefAsync (this, quiesceState,
                [shown] (SorvelExternalPluginNode& node) { node.markPluginUnavailable (true, shown); });
            return true;
        }

        const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

        if (onMessageThread && ! sorvel::isHeadlessRunEnvironment())
        {
            uint64_t generation = 0;
            {
                const juce::ScopedLock sl (nodeLock);
                generation = ++loadGeneration;
                pendingPluginState = child.createCopy();
                pendingStateGeneration = generation;
            }
            launchAsyncPluginInstantiation (found, generation);
            return true;
        }

        if (loadPlugin (found))
        {
            if (found.createIdentifierString() != identifier)
            {
                auto writable = child;
                writable.setProperty ("pluginIdentifier", found.createIdentifierString(), nullptr);
                writable.setProperty ("pluginFormat", found.pluginFormatName, nullptr);
            }
        }
        else
        {
            syncLoadFailed = true;
        }
    }

    if (isPluginLoaded() && ! syncLoadFailed)
        return setPluginState (child);
    return true;
}

bool SorvelExternalPluginNode::setPluginState (const juce::ValueTree& tree)
{
    if (! tree.hasType ("PluginState"))
        return false;

    const juce::ScopedLock sl (nodeLock);
    lastPluginState = tree.createCopy();

    const auto identifier = tree.getProperty ("pluginIdentifier").toString();
    if (pluginInstance == nullptr || (identifier.isNotEmpty() && identifier != pluginDescription.createIdentifierString()))
        return false;

    // A plug-in never receives its settings before its first prepare.
    if (! pluginPrepared)
    {
        pendingPluginState = tree.createCopy();
        pendingStateGeneration = loadGeneration.load();
        return true;
    }

    if (! tree.hasProperty ("stateData"))
    {
        lastPluginState.setProperty ("pluginName", pluginDescription.name, nullptr);
        lastPluginState.setProperty ("pluginFormat", pluginDescription.pluginFormatName, nullptr);
        lastPluginState.setProperty ("pluginIdentifier", pluginDescription.createIdentifierString(), nullptr);
        return true;
    }

    juce::MemoryBlock bytes;
    if (! extractPluginStateData (tree.getProperty ("stateData"), bytes))
        return false;

    auto* instance = pluginInstance.get();
    bool applied = false;
    externalNodeOnPluginThread (pluginDescription.pluginFormatName, [&]
    {
        try
        {
            instance->setStateInformation (bytes.getData(), (int) bytes.getSize());
            applied = true;
        }
        catch (...)
        {
            applied = false;
        }
        return applied;
    });

    if (! applied)
        return false;

    lastPluginState.setProperty ("pluginName", pluginDescription.name, nullptr);
    lastPluginState.setProperty ("pluginFormat", pluginDescription.pluginFormatName, nullptr);
    lastPluginState.setProperty ("pluginIdentifier", pluginDescription.createIdentifierString(), nullptr);
    lastPluginState.setProperty ("stateData", bytes.toBase64Encoding(), nullptr);
    return true;
}

void SorvelExternalPluginNode::deliverPendingPluginState()
{
    const juce::ScopedLock sl (nodeLock);

    // A state held back for an older load is never applied to a newer instance.
    if (! pendingPluginState.isValid() || pendingStateGeneration != loadGeneration.load())
        return;

    auto tree = pendingPluginState;
    pendingPluginState = {};
    pendingStateGeneration = 0;

    if (pluginInstance != nullptr && tree.getProperty ("pluginIdentifier").toString() != pluginDescription.createIdentifierString())
    {
        tree.setProperty ("pluginIdentifier", pluginDescription.createIdentifierString(), nullptr);
        tree.setProperty ("pluginFormat", pluginDescription.pluginFormatName, nullptr);
    }

    setPluginState (tree);
}

bool SorvelExternalPluginNode::extractPluginStateData (const juce::var& value, juce::MemoryBlock& bytes)
{
    bytes.reset();

    auto decode = [&bytes] (const juce::String& text)
    {
        if (text.isEmpty())
            return true;
        if (bytes.fromBase64Encoding (text))
            return true;
        bytes.reset();
        return false;
    };

    if (value.isVoid())
        return false;

    if (auto* binary = value.getBinaryData())
    {
        bytes = *binary;
        return true;
    }

    if (value.isString())
        return decode (value.toString());

    if (auto* object = value.getDynamicObject())
        if (object->getProperty ("__type").toString() == "binary" && object->getProperty ("encoding").toString() == "base64"
            && object->getProperty ("__type").isString() && object->getProperty ("encoding").isString())
            return decode (object->getProperty ("data").toString());

    return false;
}

uint64_t SorvelExternalPluginNode::computeParameterHash() const
{
    auto hash = SorvelAudioNode::computeParameterHash();
    {
        const juce::ScopedLock sl (nodeLock);
        const auto identifier = lastPluginState.getProperty ("pluginIdentifier").toString();
        if (identifier.isNotEmpty())
            hash = combineParameterHash (hash, (uint64_t) identifier.hashCode64());

        if (pluginInstance != nullptr)
        {
            int64_t index = 0;
            for (auto* parameter : pluginInstance->getParameters())
            {
                hash = combineParameterHash (hash, (uint64_t) index++);
                hash = combineParameterHash (hash, (uint64_t) (int64_t) (parameter->getValue() * 10000.0f));
            }
        }

        const auto data = lastPluginState.getProperty ("stateData").toString();
        if (data.isNotEmpty())
            hash = combineParameterHash (hash, (uint64_t) data.hashCode64());
    }

    if (rawSidechainEnabled != nullptr && rawSidechainEnabled->load() >= 0.5f)
        hash = combineParameterHash (hash, (uint64_t) (uint32_t) sidechainNodeId.load());
    return hash;
}

} // namespace SorvelNodes
