#include "CLISingleEffectPresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

namespace CLITestHelpers
{

juce::File createSingleEffectPreset (const juce::File& folder, const juce::String& typeName,
                                     const std::vector<std::pair<juce::String, float>>& parameters, const juce::String& fileName)
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto effect = graph->addNode (typeName, typeName, { 200.0, 0.0 });
    const auto output = graph->addNode ("Output", "Output", { 400.0, 0.0 });

    auto* effectNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (effect));
    auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));
    if (effectNode == nullptr || outputNode == nullptr)
        return {};

    for (auto& [id, value] : parameters)
        effectNode->setParameterValue (id, value);

    auto settings = outputNode->getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::SameAsSource;
    settings.filenameTemplate = "$filename";
    outputNode->setRenderSettings (settings);

    for (int channel : { 0, 1 })
    {
        graph->connectNodes (input, channel, effect, channel, -1);
        graph->connectNodes (effect, channel, output, channel, -1);
    }
    graph->setActiveOutputNode (output);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "CLIEndToEndTests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}

} // namespace CLITestHelpers
