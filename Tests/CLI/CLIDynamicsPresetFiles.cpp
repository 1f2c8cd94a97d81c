#include "CLIDynamicsPresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelExpanderNode.h>
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelGateNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_engine_bridge/Models/SorvelNodes/BridgeEngineNodeFactory.h>

namespace CLITestHelpers
{

namespace
{
void dynamicsPresetWavOutput (SorvelNodes::SorvelOutputNode& output)
{
    auto settings = output.getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::SameAsSource;
    settings.filenameTemplate = "$filename";
    output.setRenderSettings (settings);
}

bool dynamicsPresetConnect (SorvelNodeGraph& graph, uint32_t from, uint32_t to, int channels = 2)
{
    bool ok = true;
    for (int channel = 0; channel < channels; ++channel)
        ok = graph.connectNodes (from, channel, to, channel, -1) && ok;
    return ok;
}

juce::File dynamicsPresetSave (SorvelNodeGraph& graph, const juce::File& folder, const juce::String& fileName)
{
    const auto file = folder.getChildFile (fileName);
    auto info = sorvel::tests::presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "CLIDynamicsTests";
    return PresetSerializer::savePreset (file, &graph, info, false).wasOk() ? file : juce::File();
}

uint32_t dynamicsPresetOutput (SorvelNodeGraph& graph)
{
    const auto output = graph.addNode ("Output", "Output", { 480.0, 0.0 });
    auto* node = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph.getNode (output));
    if (node == nullptr)
        return 0;
    dynamicsPresetWavOutput (*node);
    graph.setActiveOutputNode (output);
    return output;
}
} // namespace

juce::File createSingleEffectPreset (const juce::File& folder, const juce::String& nodeType,
                                     const std::function<bool (SorvelNodes::SorvelAudioNode&)>& configure, const juce::String& fileName,
                                     int channels)
{
    folder.createDirectory();
    auto graph = sorvel::tests::presetfixtures::makeGraph();
    graph->setEngineNodeFactory (&sorvel::BridgeEngineNodeFactory::instance());   // nodes that live with the bridge
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto effect = graph->addNode (nodeType, nodeType, { 200.0, 0.0 });
    auto* node = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (effect));

    if (node == nullptr || (configure && ! configure (*node)))
        return {};

    const auto output = dynamicsPresetOutput (*graph);
    if (output == 0 || ! dynamicsPresetConnect (*graph, input, effect, channels)
        || ! dynamicsPresetConnect (*graph, effect, output, channels))
        return {};

    return dynamicsPresetSave (*graph, folder, fileName);
}

juce::File createGatePreset (const juce::File& folder, float thresholdDb, float rangeDb, const juce::String& fileName)
{
    return createSingleEffectPreset (folder, "Gate", [=] (SorvelNodes::SorvelAudioNode& n)
    {
        auto* gate = dynamic_cast<SorvelNodes::SorvelGateNode*> (&n);
        if (gate == nullptr)
            return false;
        gate->setThreshold (thresholdDb);
        gate->setRange (rangeDb);
        return true;
    }, fileName);
}

juce::File createExpanderPreset (const juce::File& folder, float thresholdDb, float ratio, const juce::String& fileName)
{
    return createSingleEffectPreset (folder, "Expander", [=] (SorvelNodes::SorvelAudioNode& n)
    {
        auto* expander = dynamic_cast<SorvelNodes::SorvelExpanderNode*> (&n);
        if (expander == nullptr)
            return false;
        expander->setThreshold (thresholdDb);
        expander->setRatio (ratio);
        return true;
    }, fileName);
}

juce::File createPitchShiftPreset (const juce::File& folder, int semitones, int cents, const juce::String& fileName, int channels)
{
    return createSingleEffectPreset (folder, "PitchShift", [=] (SorvelNodes::SorvelAudioNode& n)
    {
        if (n.getTypeName() != "Pitch Shift" && n.getTypeName() != "PitchShift")
            return false;
        n.setParameterValue ("pitchShift", (float) semitones);
        n.setParameterValue ("fineTune", (float) cents);
        n.setParameterValue ("mix", 1.0f);
        return true;
    }, fileName, channels);
}

juce::File createKeyedGatePreset (const juce::File& folder, float mainGainDb, float keyGainDb, bool keyed, const juce::String& fileName)
{
    folder.createDirectory();
    auto graph = sorvel::tests::presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto mainGain = graph->addNode ("Gain", "Main Gain", { 160.0, 0.0 });
    const auto keyGain = graph->addNode ("Gain", "Key Gain", { 160.0, 150.0 });
    const auto gateId = graph->addNode ("Gate", "Gate", { 320.0, 0.0 });

    auto* mainNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (mainGain));
    auto* keyNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (keyGain));
    auto* gate = dynamic_cast<SorvelNodes::SorvelGateNode*> (graph->getNode (gateId));
    if (mainNode == nullptr || keyNode == nullptr || gate == nullptr)
        return {};

    mainNode->setParameterValue ("gainDb", mainGainDb);
    keyNode->setParameterValue ("gainDb", keyGainDb);
    gate->setThreshold (-30.0f);
    gate->setRange (-80.0f);
    gate->setHold (0.0f);
    gate->setRelease (5.0f);
    gate->setSidechainEnabled (keyed);
    gate->setSidechainNodeId ((int) keyGain);

    const auto output = dynamicsPresetOutput (*graph);
    if (output == 0 || ! dynamicsPresetConnect (*graph, input, mainGain) || ! dynamicsPresetConnect (*graph, input, keyGain)
        || ! dynamicsPresetConnect (*graph, mainGain, gateId) || ! dynamicsPresetConnect (*graph, gateId, output))
        return {};

    return dynamicsPresetSave (*graph, folder, fileName);
}

} // namespace CLITestHelpers
