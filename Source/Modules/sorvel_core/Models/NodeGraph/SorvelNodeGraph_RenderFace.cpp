// What render pipelines read and switch on the graph: the active output's
// settings and channels, the nodes' channel traits, the loudness pre-pass
// questions, dither suppression and tail lengths.

#include "SorvelNodeGraph.h"
#include "GraphGenerationManager.h"
#include "ProcessingCoreRegistry.h"

#include <sorvel_core/Models/SorvelNodes/base/LoudnessConsumer.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/Models/SorvelNodes/base/SorvelProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/input/SorvelInputNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelConverterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelMixerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelChannelSplitterNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelPannerNode.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelSummingNode.h>

#include <algorithm>
#include <cmath>

namespace sorvel
{
double ActiveOutputSettings::sampleRateForIndex (int index) noexcept
{
    static constexpr double rates[] = { 0.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    return index >= 0 && index < (int) std::size (rates) ? rates[index] : 0.0;
}

int32_t ActiveOutputSettings::bitDepthForIndex (int index) noexcept
{
    static constexpr int32_t depths[] = { 0, 16, 24, 32 };
    return index >= 0 && index < (int) std::size (depths) ? depths[index] : 0;
}

juce::String ActiveOutputSettings::extensionForIndex (int index)
{
    static const char* const extensions[] = { "wav", "aiff", "flac", "ogg", "mp3" };
    return index >= 0 && index < (int) std::size (extensions) ? extensions[index] : "wav";
}
} // namespace sorvel

namespace
{
constexpr int renderFaceOggIndex = 3, renderFaceMp3Index = 4;
}

//==============================================================================
sorvel::ActiveOutputSettings SorvelNodeGraph::getRenderOutputSettings()
{
    sorvel::ActiveOutputSettings out;
    const auto id = getActiveOutputNodeId();
    auto* output = id != 0 ? dynamic_cast<SorvelNodes::SorvelOutputNode*> (getNode (id)) : nullptr;
    if (output == nullptr)
        return out;

    const auto settings = output->getRenderSettings();
    const int format = (int) settings.fileFormat;

    out.nodeId = id;
    out.displayName = output->getDisplayName();
    out.filenameTemplate = settings.filenameTemplate;
    out.fileExtension = sorvel::ActiveOutputSettings::extensionForIndex (format);
    out.sampleRate = sorvel::ActiveOutputSettings::sampleRateForIndex ((int) settings.sampleRate);
    out.bitDepth = sorvel::ActiveOutputSettings::bitDepthForIndex ((int) settings.bitDepth);
    out.isLossyFormat = format == renderFaceOggIndex || format == renderFaceMp3Index;
    out.renderSettings = settings;

    if (format == renderFaceMp3Index && settings.hasExplicitMp3Bitrate)
        out.lossyQuality = settings.mp3Bitrate;
    else if (out.isLossyFormat)
        out.lossyQuality = (int32_t) (std::clamp (settings.encodingQuality, 0.0f, 1.0f) * 100.0f);

    out.outputChannels = std::max (0, output->getChannelCount());
    return out;
}

void SorvelNodeGraph::setActiveOutputSourceChannels (int channels)
{
    if (channels < 1)
        return;
    if (auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (getNode (getActiveOutputNodeId())))
        output->setChannelCount (channels);
}

void SorvelNodeGraph::setActiveOutputMaxChannels (int channels)
{
    setActiveOutputSourceChannels (channels);
}

void SorvelNodeGraph::setActiveOutputSourceBitDepth (int bits)
{
    if (auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (getNode (getActiveOutputNodeId())))
        output->setSourceBitDepth (bits);
}

sorvel::NodeChannelTraits SorvelNodeGraph::getNodeRoutingInfo (uint32_t nodeId)
{
    using namespace SorvelNodes;
    sorvel::NodeChannelTraits traits;
    auto* node = getNode (nodeId);
    if (node == nullptr)
        return traits;

    if (auto* converter = dynamic_cast<SorvelChannelConverterNode*> (node))
    {
        traits.isChannelConverter = true;
        traits.converterOutputChannels = converter->getOutputChannels();
    }
    else if (dynamic_cast<SorvelSummingNode*> (node) != nullptr)
        traits.isSummingNode = true;
    else if (auto* panner = dynamic_cast<SorvelPannerNode*> (node))
    {
        traits.isPanner = true;
        traits.pannerStateVersion = panner->getStateVersion();
        if (traits.pannerStateVersion >= 2)
            traits.pannerOutputChannels = panner->getNumOutputChannels();
    }
    else if (dynamic_cast<SorvelChannelSplitterNode*> (node) != nullptr)
        traits.isChannelSplitter = true;
    else if (dynamic_cast<SorvelChannelMixerNode*> (node) != nullptr)
        traits.isChannelMixer = true;
    else if (dynamic_cast<SorvelOutputNode*> (node) != nullptr)
        traits.isOutputNode = true;

    if (auto* audio = dynamic_cast<SorvelAudioNode*> (node))
    {
        traits.isAudioNode = true;
        traits.minimumOutputChannels = audio->getMinimumOutputChannels();

        if (auto* input = dynamic_cast<SorvelInputNode*> (audio))
        {
            traits.isInputNode = true;
            if (const auto channels = input->getNodeProperties().numberOfChannels; channels > 0)
                traits.inputChannels = channels;
        }

        if (generationManager != nullptr)
            if (auto core = generationManager->findActiveProcessingCore (nodeId))
                traits.coreMinimumOutputChannels = core->getMinimumOutputChannels();
    }

    return traits;
}

//==============================================================================
bool SorvelNodeGraph::anyNodeNeedsSourceLoudness()
{
    for (auto id : getAllNodeIds())
        if (auto* consumer = dynamic_cast<SorvelNodes::LoudnessConsumer*> (getNode (id)))
            if (consumer->needsLoudnessData())
                return true;
    return false;
}

bool SorvelNodeGraph::allSourceLoudnessProvided()
{
    for (auto id : getAllNodeIds())
        if (auto* consumer = dynamic_cast<SorvelNodes::LoudnessConsumer*> (getNode (id)))
            if (consumer->needsLoudnessData() && ! consumer->hasValidSourceLoudnessForRender())
                return false;
    return true;
}

//==============================================================================
SorvelNodeGraph::ScopedDitheringSuppressor SorvelNodeGraph::acquireDitheringSuppressor()
{
    // The node's own core, else the one the generations play for it.
    auto coreOf = [this] (uint32_t id) -> std::shared_ptr<SorvelNodes::OutputProcessingCore>
    {
        auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (getNode (id));
        if (output == nullptr)
            return {};
        if (auto own = output->getSharedState())
            return own;
        return std::dynamic_pointer_cast<SorvelNodes::OutputProcessingCore> (nodeRegistry->getProcessingCoreRegistry().find (id));
    };

    auto core = coreOf (getActiveOutputNodeId());
    if (core == nullptr)
    {
        auto ids = getOutputNodeIds();
        ids.sort();
        for (auto id : ids)
            if ((core = coreOf (id)) != nullptr)
                break;
    }

    if (core == nullptr)
        return {};

    // The core's suppressors count, so overlapping renders keep dither off
    // until the last one releases; the shared pointer keeps the core alive.
    auto held = std::make_shared<SorvelNodes::OutputProcessingCore::ScopedDitheringSuppressor> (*core);
    return ScopedDitheringSuppressor ([held = std::move (held), core]() mutable
    {
        held.reset();
        core.reset();
    });
}

double SorvelNodeGraph::computeAutomaticTailSeconds()
{
    double longest = 0.0;
    for (auto id : getAllNodeIds())
        if (auto* audio = dynamic_cast<SorvelNodes::SorvelAudioNode*> (getNodeBlocking (id)))
            if (const auto tail = audio->getTailLengthSeconds(); tail > longest)
                longest = tail;
    return longest;
}

double SorvelNodeGraph::getMaxOutputTailSeconds()
{
    double longest = 0.0;
    for (auto id : getOutputNodeIds())
    {
        auto* output = dynamic_cast<SorvelNodes::SorvelOutputNode*> (getNode (id));
        if (output == nullptr)
            continue;

        const auto settings = output->getRenderSettings();
        if (! settings.enableTailRendering)
            continue;

        auto tail = settings.tailLengthSeconds > 0.0 ? settings.tailLengthSeconds : computeAutomaticTailSeconds();
        longest = std::max (longest, std::clamp (tail, 0.0, SorvelNodes::RenderSettings::maxTailSeconds));
    }
    return longest;
}
