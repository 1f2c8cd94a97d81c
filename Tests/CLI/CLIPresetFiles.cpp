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

void cliSetWavOutput (SorvelNodes::SorvelOutputNode& output, const juce::String& bitDepth, const juce::String& filenameTemplate)
{
    auto settings = output.getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = cliPresetBitDepth (bitDepth);
    settings.filenameTemplate = filenameTemplate;
    output.setRenderSettings (settings);
}

/** What a preset graph is made of: the gain stage (or none) and the outputs
    with their name templates. */
struct CliPresetShape
{
    bool withGain = true;
    float gainDb = 0.0f;
    bool connect = true;
    juce::String bitDepth = "32float";
    juce::StringArray outputTemplates { "$filename_gain" };
};

juce::File cliSavePresetGraph (const juce::File& folder, const juce::String& fileName, const CliPresetShape& shape)
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    auto source = input;
    if (shape.withGain)
    {
        source = graph->addNode ("Gain", "Gain", { 200.0, 0.0 });
        auto* gainNode = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (source));
        if (gainNode == nullptr)
            return {};
        gainNode->setParameterValue ("gainDb", shape.gainDb);
        if (shape.connect)
            for (int channel : { 0, 1 })
                graph->connectNodes (input, channel, source, channel, -1);
    }

    std::remove_const_t<decltype (input)> firstOutput {};
    for (int i = 0; i < shape.outputTemplates.size(); ++i)
    {
        const auto output = graph->addNode ("Output", shape.outputTemplates.size() == 1 ? juce::String ("Output")
                                                                                      : "Output " + juce::String (i + 1),
                                            { 400.0, 150.0 * i });
        auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));
        if (outputNode == nullptr)
            return {};
        cliSetWavOutput (*outputNode, shape.bitDepth, shape.outputTemplates[i]);
        if (shape.connect)
            for (int channel : { 0, 1 })
                graph->connectNodes (source, channel, output, channel, -1);
        if (i == 0)
            firstOutput = output;
    }
    graph->setActiveOutputNode (firstOutput);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "CLIEndToEndTests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}
} // namespace

juce::File createGainPreset (const juce::File& folder, float gainDb, const juce::String& fileName,
                             const juce::String& bitDepth, const juce::String& filenameTemplate)
{
    return cliSavePresetGraph (folder, fileName, { true, gainDb, true, bitDepth, { filenameTemplate } });
}

juce::File createUnconnectedGainPreset (const juce::File& folder, const juce::String& fileName)
{
    return cliSavePresetGraph (folder, fileName, { true, 0.0f, false, "32float", { "$filename_gain" } });
}

juce::File createPassthroughPreset (const juce::File& folder, const juce::String& fileName)
{
    return cliSavePresetGraph (folder, fileName, { false, 0.0f, true, "same", { "$filename" } });
}

juce::File createMultiOutputPreset (const juce::File& folder, const juce::String& fileName)
{
    return cliSavePresetGraph (folder, fileName, { true, 0.0f, true, "same", { "$filename_a", "$filename_b" } });
}

} // namespace CLITestHelpers
