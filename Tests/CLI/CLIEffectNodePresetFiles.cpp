#include "CLIEffectNodePresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

namespace CLITestHelpers
{

namespace
{
/** Input → effect → Output; the effect's output pin when pin ≥ 0. */
juce::File cliSaveEffectPresetGraph (const juce::File& folder, const juce::String& fileName, const juce::String& nodeType,
                                     const std::map<juce::String, float>& values, int pin)
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto effect = graph->addNode (nodeType, nodeType, { 200.0, 0.0 });
    auto* effectNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (effect));
    if (effectNode == nullptr)
        return {};

    for (auto& [id, value] : values)
        effectNode->setParameterValue (id, value);

    const auto output = graph->addNode ("Output", "Output", { 400.0, 0.0 });
    auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));
    if (outputNode == nullptr)
        return {};

    auto settings = outputNode->getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float;
    settings.filenameTemplate = "$filename_fx";
    outputNode->setRenderSettings (settings);

    for (int channel : { 0, 1 })
    {
        graph->connectNodes (input, channel, effect, channel, -1);
        graph->connectNodes (effect, pin >= 0 ? 0 : channel, output, channel, pin);
    }
    graph->setActiveOutputNode (output);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "CLIEndToEndTests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}
} // namespace

juce::File createDelayPreset (const juce::File& folder, const juce::String& fileName, const std::map<juce::String, float>& values)
{
    return cliSaveEffectPresetGraph (folder, fileName, "Delay", values, -1);
}

juce::File createTiltEQPreset (const juce::File& folder, const juce::String& fileName, const std::map<juce::String, float>& values)
{
    return cliSaveEffectPresetGraph (folder, fileName, "TiltEQ", values, -1);
}

juce::File createBandSplitterPreset (const juce::File& folder, const juce::String& fileName, const std::map<juce::String, float>& values,
                                     int outputBand)
{
    return cliSaveEffectPresetGraph (folder, fileName, "BandSplitter", values, juce::jmax (0, outputBand));
}

} // namespace CLITestHelpers
