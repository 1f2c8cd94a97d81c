#include "CLIReverbPresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/Models/SorvelNodes/reverb/SorvelAlgorithmicReverbNode.h>

namespace CLITestHelpers
{

juce::File createAlgorithmicReverbPreset (const juce::File& folder, float decaySeconds, float damping, float preDelayMs, float width,
                                          int algorithm, float mix, float diffusion, float modulation, float bassDecay,
                                          const juce::String& fileName)
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    const auto input = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    const auto reverbId = graph->addNode ("AlgorithmicReverb", "Algorithmic Reverb", { 200.0, 0.0 });
    const auto output = graph->addNode ("Output", "Output", { 400.0, 0.0 });

    auto* reverb = dynamic_cast<SorvelNodes::SorvelAlgorithmicReverbNode*> (graph->getNode (reverbId));
    auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));
    if (reverb == nullptr || outputNode == nullptr)
        return {};

    reverb->setDecayTime (decaySeconds);
    reverb->setDamping (damping);
    reverb->setPreDelay (preDelayMs);
    reverb->setWidth (width);
    reverb->setAlgorithm (algorithm);
    reverb->setMix (mix);
    reverb->setDiffusion (diffusion);
    reverb->setModulation (modulation);
    reverb->setBassDecay (bassDecay);

    auto settings = outputNode->getRenderSettings();
    settings.fileFormat = SorvelNodes::RenderSettings::FileFormat::WAV;
    settings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float;
    settings.enableTailRendering = mix > 0.0f;
    outputNode->setRenderSettings (settings);

    for (int channel : { 0, 1 })
    {
        graph->connectNodes (input, channel, reverbId, channel, -1);
        graph->connectNodes (reverbId, channel, output, channel, -1);
    }
    graph->setActiveOutputNode (output);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (file.getFileNameWithoutExtension());
    info.author = "AlgorithmicReverbNodeCLITests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}

} // namespace CLITestHelpers
