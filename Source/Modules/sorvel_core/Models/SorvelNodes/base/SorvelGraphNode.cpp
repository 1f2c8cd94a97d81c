#include "SorvelGraphNode.h"

#include <sorvel_core/utils/SorvelLogging.h>

#include <stdexcept>

namespace SorvelNodes
{

int SorvelGraphNode::channelCapForCoreName (const juce::String& name)
{
    // Gain and normalisation apply one scalar per channel and take any width,
    // so every channel of a wide file gets the gain.
    if (name == "ChannelSplitter" || name == "ChannelMixer" || name == "ChannelConverter" || name == "Output"
        || name == "Gain" || name == "Normalization" || name == "InputSource"
        || name == "Compressor" || name == "ParametricEQ" || name == "Filter" || name == "TiltEQ")
        return 64;

    // Never below what the core itself processes: the panner takes 12 channels.
    if (name == "Panner")
        return 12;

    if (name.containsIgnoreCase ("Surround") || name.containsIgnoreCase ("Ambisonic"))
        return 32;

    if (name == "Reverb" || name == "Delay")
        return 16;

    // The limiter delays and limits every channel of a wide file; its own
    // preparation refuses True Peak above 8 channels with a clear error.
    if (name == "Limiter")
        return 64;

    // The pitch shifter shifts and delays 15 channels; its node refuses more.
    if (name == "PitchShift")
        return 15;

    return 8;
}

SorvelGraphNode::SorvelGraphNode (std::shared_ptr<SorvelProcessingCore> c, uint64_t id)
    : core (std::move (c)), nodeId (id)
{
    if (core == nullptr)
    {
        jassertfalse;
        throw std::invalid_argument ("SorvelGraphNode cannot be constructed with null core");
    }

    if (core.use_count() < 1)
    {
        jassertfalse;
        throw std::invalid_argument ("SorvelGraphNode constructor received core with invalid reference count");
    }

    juce::String name;

    try
    {
        name = core->getName();
    }
    catch (const std::exception& e)
    {
        jassertfalse;
        throw std::invalid_argument (std::string ("SorvelGraphNode constructor received invalid core: ") + e.what());
    }

    maxChannels = channelCapForCoreName (name);
}

SorvelGraphNode::~SorvelGraphNode()
{
    masterReference.clear();
}

std::shared_ptr<SorvelProcessingCore> SorvelGraphNode::getProcessingCore() const
{
    return core.use_count() > 0 ? core : nullptr;
}

audioengine::graph::NodeProperties SorvelGraphNode::getNodeProperties()
{
    audioengine::graph::NodeProperties props;
    props.nodeID = (size_t) (nodeId & 0xffffffffu);

    if (core == nullptr)
        return props;

    props.hasAudio = true;

    int channels;

    if (channelsResolved.load())
    {
        channels = resolvedOutputChannels.load();
    }
    else
    {
        channels = core->getNumOutputChannels();
        if (channels == -1)
            channels = core->getNumInputChannels();
        if (channels < 1)
            channels = 2;
    }

    if (core->processesOutOfPlace() && core->getNumOutputChannels() > channels)
        channels = core->getNumOutputChannels();

    props.numberOfChannels = juce::jmax (channels, 0);
    props.latencyNumSamples = juce::jmax (core->getLatencySamples(), 0);
    return props;
}

std::vector<audioengine::graph::Node*> SorvelGraphNode::getDirectInputNodes()
{
    const auto guard = createGenerationGuard();

    if (generationReaders.load() != nullptr && ! guard.isValid())
        return {};

    const std::lock_guard<std::mutex> lock (wiringLock);
    std::vector<audioengine::graph::Node*> result;

    for (auto* n : inputs)
        if (n != nullptr)
            result.push_back (n);

    for (auto* n : extraInputs)
        if (n != nullptr && std::find (result.begin(), result.end(), n) == result.end())
            result.push_back (n);

    return result;
}

bool SorvelGraphNode::isReadyToProcess()
{
    const auto guard = createGenerationGuard();

    if (generationReaders.load() != nullptr && ! guard.isValid())
        return false;

    if (core != nullptr && core->isSource())
        return true;

    return std::find (inputs.begin(), inputs.end(), nullptr) == inputs.end();
}

void SorvelGraphNode::prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info)
{
    if (core == nullptr)
        return;

    const SorvelProcessingCore::ScopedStructuralChange change (*core);
    core->prepareProcessing (info.sampleRate, info.blockSize);
}

void SorvelGraphNode::process (ProcessContext& context)
{
    auto& audio = context.buffers.audio;
    auto& midi = context.buffers.midi;

    if (core == nullptr)
    {
        audio.clear();
        midi.clear();
        return;
    }

    const auto guard = createGenerationGuard();

    if (generationReaders.load() != nullptr && ! guard.isValid())
    {
        audio.clear();
        midi.clear();
        return;
    }

    const bool outOfPlace = core->processesOutOfPlace();
    audioengine::graph::Node* firstInput = inputs.empty() ? nullptr : inputs.front();

    if (inputs.empty())
    {
        if (core->isSource())
            audio.clear();
        midi.clear();
    }
    else if (inputs.size() == 1)
    {
        if (firstInput != nullptr)
        {
            auto source = firstInput->getProcessedOutput();

            if (! outOfPlace)
            {
                audioengine::buffer::copy (audio, source.audio);

                for (auto ch = source.audio.getNumChannels(); ch < audio.getNumChannels(); ++ch)
                    std::fill_n (audio.getChannel (ch), audio.getNumFrames(), 0.0f);
            }

            midi.copyFrom (source.midi);
        }
    }
    else
    {
        audio.clear(); // this wrapper does not sum
        midi.clear();
    }

    const SorvelProcessingCore::ProcessingScope scope (*core);

    if (! scope.isActive())
        return;

    if (outOfPlace && firstInput != nullptr)
        core->processBypassed (firstInput->getProcessedOutput().audio, audio);
    else
        core->processBuffer (audio);
}

//==============================================================================
void propagateUnifiedNodeInputs (SorvelGraphNode& node, const std::vector<audioengine::graph::Node*>& newInputs)
{
    std::vector<audioengine::graph::Node*> kept;
    std::vector<SorvelGraphNode::InputConnection> connections;
    int largest = 0;
    bool truncated = false;

    for (auto* input : newInputs)
    {
        if (input == nullptr)
            continue;

        const auto props = input->getNodeProperties();
        const int channels = juce::jmax (1, juce::jmin (props.numberOfChannels, node.maxChannels));
        truncated = truncated || props.numberOfChannels > node.maxChannels;

        kept.push_back (input);
        connections.push_back ({ input, channels, props.hasAudio, props.hasMidi });
        largest = juce::jmax (largest, channels);
    }

    {
        const std::lock_guard<std::mutex> lock (node.wiringLock);
        node.inputs = kept;
        node.inputConnections = connections;
        node.extraInputs.clear();

        auto* core = node.core.get();

        if (connections.empty())
        {
            if (core != nullptr && core->isSource())
            {
                const int outputs = juce::jmin (core->getNumOutputChannels(), node.maxChannels);
                node.resolvedInputChannels = 0;
                node.resolvedOutputChannels = outputs < 1 ? 2 : outputs;
            }
            else
            {
                node.resolvedInputChannels = 2;
                node.resolvedOutputChannels = 2;
            }
        }
        else
        {
            const int in = largest > 0 ? juce::jmin (largest, node.maxChannels) : 1;
            int out = in;

            if (core != nullptr)
            {
                const int coreOutputs = core->getNumOutputChannels();
                if (coreOutputs > 0)
                    out = juce::jmin (coreOutputs, node.maxChannels);

                out = juce::jmax (out, juce::jmin (node.maxChannels, core->getMinimumOutputChannels()));
            }

            node.resolvedInputChannels = in;
            node.resolvedOutputChannels = out;
        }

        node.channelsResolved = true;
    }

    node.truncatedInput = truncated;

    if (truncated)
        sorvel::logLine (sorvel::LogLevelError, "SorvelGraphNode",
                         "An input wider than " + juce::String (node.maxChannels) + " channels reaches a "
                             + (node.core != nullptr ? node.core->getName() : juce::String ("core-less"))
                             + " node; its further channels cannot pass it");

    if (auto* core = node.core.get())
    {
        if (largest > 0)
            core->setNumChannels (largest);

        try
        {
            core->setDelegateInputNodes (kept, node.generation.load());
        }
        catch (...) {}
    }
}

void propagateResolvedExtraInputs (SorvelGraphNode& node, audioengine::graph::Node* input)
{
    if (input == nullptr)
        return;

    std::vector<audioengine::graph::Node*> combined;

    {
        const std::lock_guard<std::mutex> lock (node.wiringLock);

        const auto has = [input] (const std::vector<audioengine::graph::Node*>& v) { return std::find (v.begin(), v.end(), input) != v.end(); };

        if (has (node.inputs) || has (node.extraInputs))
            return;

        node.extraInputs.push_back (input);
        combined = node.inputs;
        combined.insert (combined.end(), node.extraInputs.begin(), node.extraInputs.end());
    }

    if (auto* core = node.core.get())
    {
        try
        {
            core->setDelegateInputNodes (combined, node.generation.load());
        }
        catch (...) {}
    }
}

} // namespace SorvelNodes
