// Node creation by type name: the one place where node objects are made.

#include "SorvelNodeGraph.h"

#include <sorvel_core/Models/NodeGraph/NodeTypeNames.h>
#include <sorvel_core/Models/NodeGraph/PluginTypeText.h>
#include <sorvel_core/Models/NodeGraph/TapCoreRegistry.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelTapVisualizationNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelLimiterNode.h>
#include <sorvel_core/Models/SorvelNodes/distortion/SorvelDistortionNode.h>
#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQNode.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterNode.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbNode.h>
#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/DefaultSettingsStore.h>
#include <sorvel_core/interfaces/SorvelCoreContext.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelMixerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelSummingNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerNode.h>
#include <sorvel_core/Models/SorvelNodes/delay/SorvelDelayNode.h>
#include <sorvel_core/Models/SorvelNodes/tilt/SorvelTiltEQNode.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterNode.h>

using namespace SorvelNodes;

namespace
{
    // The router's audio name table: these texts (with "Input" and "Output")
    // go to audio node creation.
    const juce::StringArray& audioNameTable()
    {
        static const juce::StringArray names {
            "Gain", "Delay", "Simple Filter", "SimpleFilter", "Filter", "Tilt EQ", "TiltEQ", "Parametric EQ",
            "ParametricEQ", "Simple Parametric EQ", "SimpleParametricEQ", "Vintage Filter", "VintageFilter",
            "Band Splitter", "BandSplitter", "Resonator Bank", "ResonatorBank", "EQ Match", "EQMatch", "Input",
            "Output", "Pitch Shift", "PitchShift", "Channel Mixer", "ChannelMixer", "ChannelConverter",
            "Channel Converter", "ChannelSplitter", "Channel Splitter", "Distortion", "Compressor", "Limiter",
            "AlgorithmicReverb", "Algorithmic Reverb", "ConvolutionReverb", "Convolution Reverb", "Maximizer",
            "2DPanner", "2D Panner", "Panner", "Normalization", "Summing", "Gate", "Noise Gate", "Expander",
            "ExternalPlugin", "External Plugin", "Downward Expander"
        };
        return names;
    }

    std::shared_ptr<SorvelAudioNode> keepAudioNode (std::shared_ptr<SorvelAudioNode> node)
    {
        return node;
    }
}

std::shared_ptr<SorvelNode> SorvelNodeGraph::createNodeOfType (const juce::String& type, uint32_t nodeId)
{
    const bool visualiser = NodeTypeUtils::isVisualizerNode (type);
    const bool tap = NodeTypeUtils::isTapNodeAnyVariant (type);
    const bool audioName = ! visualiser && audioNameTable().contains (type, false);

    if (tap || audioName || type.startsWith ("Plugin:") || type.startsWith ("TestLatency:")
        || type == "ExternalPlugin" || type == "External Plugin" || type == "AudioSource" || type == "AudioSink")
        return createAudioNode (type, nodeId);

    if (visualiser || stubNodeFactory->isVisualNodeType (type))
        return stubNodeFactory->createVisualNode (type, nodeId);

    return {};
}

std::shared_ptr<SorvelAudioNode> SorvelNodeGraph::createAudioNode (const juce::String& type, uint32_t nodeId)
{
    auto key = sorvel::canonicalNodeTypeName (type);
    if (key == "VintageFilter") key = "Filter";
    if (key == "ResonatorBank") key = "ParametricEQ";

    const auto id = static_cast<int32_t> (nodeId);
    auto* services = static_cast<sorvel::INodeGraphServices*> (this);
    std::shared_ptr<SorvelAudioNode> node;

    // The splitters ask for a rebuild when their output pins change.
    auto requestRebuildOnOutputsChange = [] (SorvelChannelSplitterNode& splitter)
    {
        splitter.onOutputsChanged = [&splitter]
        {
            if (splitter.graphServices != nullptr)
                splitter.graphServices->requestGraphRebuild ({});
        };
    };

    if (key == "Input")
    {
        node = std::make_shared<SorvelInputNode> (id);
        node->graphServices = services;
    }
    else if (key == "Output")
    {
        // The graph has no core context of its own yet, so every output node
        // reads the process-wide settings store.
        node = std::make_shared<SorvelOutputNode> (id, 0.0f, &getSettingsStore());
        node->graphServices = services;
    }
    else if (key == "Gain")
        node = std::make_shared<SorvelGainNode> (id, 0.0f);
    else if (key == "Compressor")
        node = std::make_shared<SorvelCompressorNode> (id, -20.0f);
    else if (key == "Gate")
        node = std::make_shared<SorvelGateNode> (id, -40.0f);
    else if (key == "Expander")
        node = std::make_shared<SorvelExpanderNode> (id, -20.0f);
    else if (key == "ConvolutionReverb")
    {
        // Handed the graph services: IR loads tell the graph and ask for a rebuild.
        node = std::make_shared<SorvelConvolutionReverbNode> (id);
        node->graphServices = services;
    }
    else if (key == "Distortion")
        node = std::make_shared<SorvelDistortionNode> (id, 0, 3.0f);
    else if (key == "Limiter" || key == "Maximizer")
        node = std::make_shared<SorvelLimiterNode> (id);
    else if (key == "ParametricEQ" || key == "SimpleParametricEQ")
        node = std::make_shared<SorvelParametricEQNode> (id);
    else if (key == "Filter" || key == "SimpleFilter")
        node = std::make_shared<SorvelFilterNode> (id, 1000.0f, 0.707f, 0);
    else if (key == "AlgorithmicReverb")
        node = std::make_shared<SorvelAlgorithmicReverbNode> (id);
    else if (key == "Normalization")
        node = std::make_shared<SorvelNormalizationNode> (id, NormalizationSettings { 0, -14.0f, 0.0f, 0.0f, -23.0f });
    else if (key == "ChannelMixer")
        node = std::make_shared<SorvelChannelMixerNode> (id, 4);
    else if (key == "Summing")
        node = std::make_shared<SorvelSummingNode> (id);
    else if (key == "ChannelConverter")
        node = std::make_shared<SorvelChannelConverterNode> (id, 2, 2);
    else if (key == "ChannelSplitter")
    {
        auto splitter = std::make_shared<SorvelChannelSplitterNode> (id);
        splitter->graphServices = services;
        requestRebuildOnOutputsChange (*splitter);
        node = splitter;
    }
    else if (key == "Panner" || key == "2DPanner")
        node = std::make_shared<SorvelPannerNode> (id);
    else if (key == "Delay")
        node = std::make_shared<SorvelDelayNode> (id, 0.3f);
    else if (key == "TiltEQ")
        node = std::make_shared<SorvelTiltEQNode> (id);
    else if (key == "BandSplitter")
    {
        // A changed band count or channel count changes the output pins.
        auto bandSplitter = std::make_shared<SorvelBandSplitterNode> (id);
        bandSplitter->graphServices = services;
        auto* raw = bandSplitter.get();
        bandSplitter->onOutputsChanged = [raw]
        {
            if (raw->graphServices != nullptr)
                raw->graphServices->requestGraphRebuild ({});
        };
        node = bandSplitter;
    }
    else if (NodeTypeUtils::isTapNodeAnyVariant (type))
    {
        // Every spelling of a tap shares the one core of its node id.
        auto tapNode = std::make_shared<SorvelTapVisualizationNode> (id, key);
        tapNode->setTapCore (TapCoreRegistry::getOrCreateForType (*nodeRegistry, type, nodeId));
        node = tapNode;
    }
    else if (key == "PitchShift")
        node = keepAudioNode (bridgeNodeFactory->createPitchShiftNode (nodeId));
    else if (key == "ExternalPlugin")
        node = keepAudioNode (bridgeNodeFactory->createExternalPluginNode (nodeId, {}));
    else if (type.startsWith (sorvel::PluginTypeText::prefix))
    {
        if (auto description = sorvel::PluginTypeText::parse (type))
        {
            sorvel::PluginIdentifierDTO dto;
            if (auto xml = description->createXml())
                dto.descriptionXml = xml->toString();
            dto.displayName = description->name;
            node = keepAudioNode (bridgeNodeFactory->createExternalPluginNode (nodeId, dto));
        }
    }
    // Effect types without a node class here make no node, so a document's
    // node of such a type becomes an unavailable placeholder.
    // "EQMatch", "AudioSource", "AudioSink" and "TestLatency:" texts make none either.

    if (node != nullptr && prepared && sampleRate > 0.0)
    {
        try
        {
            audioengine::graph::PlaybackInitialisationInfo info;
            info.sampleRate = sampleRate;
            info.blockSize = blockSize;
            node->prepareToPlay (info);
        }
        catch (const std::exception&) {}
    }

    return node;
}

sorvel::ISettingsStore& SorvelNodeGraph::getSettingsStore() const
{
    if (coreContext != nullptr && coreContext->settingsStore != nullptr)
        return *coreContext->settingsStore;
    return sorvel::DefaultSettingsStore::instance();
}
