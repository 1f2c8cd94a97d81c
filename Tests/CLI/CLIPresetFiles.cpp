#include "CLIPresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

namespace CLITestHelpers
{

namespace
{
SorvelNodes::RenderSettings::BitDepthOption cliPresetBitDepth (const juce::String& text)
{
    using B = SorvelNodes::RenderSettings::BitDepthOption;
    if (text == "16") return B::Depth_16;
    if (text == "24") return B::Depth_24;
    if (text == "32float") return B::Depth_32Float;
    return B::SameAsSource;
}

juce::File cliSaveGainGraph (const juce::File& folder, float gainDb, const juce::String& fileName, const juce::String& bitDepth,
                             const juce::String& filenameTemplate, bool connect)
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto gain = graph->addNode ("Gain", "Gain", { 200.0, 0.0 });
    const auto output = graph->addNode ("Output", "Output", { 400.0, 0.0 });

    auto* gainNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (gain));
    auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));
    if (gainNode == nullptr || outputNode == nullptr)
        return {};

    gainNode->setParameterValue ("gainDb", gainDb);
    auto settings = outputNode->getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = cliPresetBitDepth (bitDepth);
    settings.filenameTemplate = filenameTemplate;
    outputNode->setRenderSettings (settings);

    if (connect)
        for (int channel : { 0, 1 })
        {
            graph->connectNodes (input, channel, gain, channel, -1);
            graph->connectNodes (gain, channel, output, channel, -1);
        }
    graph->setActiveOutputNode (output);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "CLIEndToEndTests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}
} // namespace

juce::File createGainPreset (const juce::File& folder, float gainDb, const juce::String& fileName,
                             const juce::String& bitDepth, const juce::String& filenameTemplate)
{
    return cliSaveGainGraph (folder, gainDb, fileName, bitDepth, filenameTemplate, true);
}

juce::File createUnconnectedGainPreset (const juce::File& folder, const juce::String& fileName)
{
    return cliSaveGainGraph (folder, 0.0f, fileName, "32float", "$filename_gain", false);
}

} // namespace CLITestHelpers
