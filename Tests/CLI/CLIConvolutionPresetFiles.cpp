#include "CLIConvolutionPresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/convolution/SorvelConvolutionReverbNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

namespace CLITestHelpers
{

juce::File createConvolutionReverbPreset (const juce::File& folder, const juce::String& fileName,
                                          const juce::AudioBuffer<float>& ir, double irRate, float mix)
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto reverb = graph->addNode ("ConvolutionReverb", "Convolution Reverb", { 200.0, 0.0 });
    const auto output = graph->addNode ("Output", "Output", { 400.0, 0.0 });

    auto* node = dynamic_cast<SorvelNodes::SorvelConvolutionReverbNode*> (graph->getNode (reverb));
    auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));

    if (node == nullptr || outputNode == nullptr || ! node->loadImpulseResponse (ir, irRate))
        return {};

    node->setMix (mix);

    auto settings = outputNode->getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float;
    settings.filenameTemplate = "$filename_conv";
    outputNode->setRenderSettings (settings);

    for (int channel : { 0, 1 })
    {
        graph->connectNodes (input, channel, reverb, channel, -1);
        graph->connectNodes (reverb, channel, output, channel, -1);
    }

    graph->setActiveOutputNode (output);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "CLIEndToEndTests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}

} // namespace CLITestHelpers
