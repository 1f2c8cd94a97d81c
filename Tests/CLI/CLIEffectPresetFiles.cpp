#include "CLIEffectPresetFiles.h"

#include "TestHelpers/PresetTestFixtures.h"
#include <sorvel_core/Models/SorvelNodes/dynamics/SorvelCompressorNode.h>
#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQNode.h>
#include <sorvel_core/Models/SorvelNodes/filter/SorvelFilterNode.h>
#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>

#include <functional>

namespace CLITestHelpers
{

namespace
{
/** One node of an effect chain: its type, display name and settings. */
struct CliEffectStage
{
    juce::String type, name;
    std::function<bool (SorvelNodes::SorvelNode*)> configure;
};

/** Input → stages in order → Output over channels channels, saved as a
    preset named presetName; an empty file when a stage's node is not of the
    class it expects or the save fails. */
juce::File cliSaveEffectChain (const juce::File& folder, const juce::String& fileName, const juce::String& presetName,
                               const std::vector<CliEffectStage>& stages, int channels = 2,
                               std::function<void (SorvelNodes::SorvelOutputNode&)> configureOutput = {})
{
    using namespace sorvel::tests;
    folder.createDirectory();

    auto graph = presetfixtures::makeGraph();
    auto source = graph->addNode ("Input", "Input", { 0.0, 0.0 });
    double x = 0.0;

    for (const auto& stage : stages)
    {
        const auto id = graph->addNode (stage.type, stage.name, { x += 160.0, 0.0 });
        if (id == 0 || ! stage.configure (graph->getNode (id)))
            return {};
        for (int channel = 0; channel < channels; ++channel)
            graph->connectNodes (source, channel, id, channel, -1);
        source = id;
    }

    const auto output = graph->addNode ("Output", "Output", { x + 160.0, 0.0 });
    auto* outputNode = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output));
    if (outputNode == nullptr)
        return {};
    if (configureOutput)
        configureOutput (*outputNode);
    for (int channel = 0; channel < channels; ++channel)
        graph->connectNodes (source, channel, output, channel, -1);
    graph->setActiveOutputNode (output);

    const auto file = folder.getChildFile (fileName);
    auto info = presetfixtures::makeInfo (presetName);
    info.author = "CLIEndToEndTests";
    return PresetSerializer::savePreset (file, graph.get(), info, false).wasOk() ? file : juce::File();
}

/** A stage whose node must be of class T; configure then sets it. */
template <typename T>
CliEffectStage cliStage (const juce::String& type, const juce::String& name, std::function<void (T&)> configure)
{
    return { type, name, [configure] (SorvelNodes::SorvelNode* node)
             {
                 auto* typed = dynamic_cast<T*> (node);
                 if (typed != nullptr)
                     configure (*typed);
                 return typed != nullptr;
             } };
}

struct CliEqBand
{
    float frequency, gain;
    int type;
};

void cliSetEqBands (SorvelNodes::SorvelParametricEQNode& eq, std::initializer_list<CliEqBand> bands, int firstBand = 0)
{
    int band = firstBand;
    for (const auto& b : bands)
    {
        eq.setBandFrequency (band, b.frequency);
        eq.setBandGain (band, b.gain);
        eq.setBandQ (band, 0.707f);
        eq.setBandType (band, b.type);
        eq.setBandEnabled (band, true);
        ++band;
    }
}
} // namespace

juce::File createCompressorPreset (const juce::File& folder, float thresholdDb, float ratio, float attackMs, float releaseMs,
                                   float makeupDb, const juce::String& fileName, float kneeDb, bool channelLink, int detectionMode,
                                   bool autoMakeup)
{
    auto name = "Test Compressor " + juce::String (thresholdDb) + "dB, " + juce::String (ratio, 1) + ":1";
    if (makeupDb > 0.0f)
        name << " +" << juce::String (makeupDb, 1) << "dB makeup";

    return cliSaveEffectChain (folder, fileName, name,
                               { cliStage<SorvelNodes::SorvelCompressorNode> ("Compressor", "Compressor", [=] (auto& c)
                                 {
                                     c.setThreshold (thresholdDb);
                                     c.setRatio (ratio);
                                     c.setAttack (attackMs);
                                     c.setRelease (releaseMs);
                                     c.setMakeupGain (makeupDb);
                                     c.setKneeWidth (kneeDb);
                                     c.setChannelLink (channelLink);
                                     c.setDetectionMode (detectionMode);
                                     c.setAutoMakeup (autoMakeup);
                                 }) });
}

juce::File createParametricEQPreset (const juce::File& folder, float freq1, float gain1, float freq2, float gain2, float freq3,
                                     float gain3, const juce::String& fileName)
{
    return createParametricEQTypesPreset (folder, freq1, gain1, 0, freq2, gain2, 0, freq3, gain3, 0, fileName);
}

juce::File createParametricEQTypesPreset (const juce::File& folder, float freq1, float gain1, int type1, float freq2, float gain2,
                                          int type2, float freq3, float gain3, int type3, const juce::String& fileName)
{
    return cliSaveEffectChain (folder, fileName, "Test ParametricEQ 3-band EQ",
                               { cliStage<SorvelNodes::SorvelParametricEQNode> ("ParametricEQ", "ParametricEQ", [=] (auto& eq)
                                 { cliSetEqBands (eq, { { freq1, gain1, type1 }, { freq2, gain2, type2 }, { freq3, gain3, type3 } }); }) });
}

juce::File createFilterPreset (const juce::File& folder, const juce::String& fileName, int filterType, float cutoffHz, float resonance)
{
    const int type = juce::isPositiveAndBelow (filterType, 3) ? filterType : 0;
    const juce::String word = type == 1 ? "HighPass" : type == 2 ? "BandPass" : "LowPass";

    return cliSaveEffectChain (folder, fileName, word + " Filter " + juce::String ((int) cutoffHz) + "Hz",
                               { cliStage<SorvelNodes::SorvelFilterNode> ("Filter", "Filter", [=] (auto& f)
                                 {
                                     f.setFilterType (type);
                                     f.setCutoff (cutoffHz);
                                     f.setResonance (resonance);
                                 }) });
}

juce::File createReferenceChainPreset (const juce::File& folder, float gainDb, float targetLufs, int channels,
                                       const juce::String& fileName)
{
    auto normalise = [targetLufs] (SorvelNodes::SorvelOutputNode& output)
    {
        auto settings = output.getRenderSettings();
        settings.normalizationType = targetLufs < 0.0f ? 3 : 0;
        settings.targetLoudness = targetLufs;
        output.setRenderSettings (settings);
    };

    return cliSaveEffectChain (
        folder, fileName, "Reference Chain",
        { cliStage<SorvelNodes::SorvelAudioNode> ("Gain", "Gain", [=] (auto& g) { g.setParameterValue ("gainDb", gainDb); }),
          cliStage<SorvelNodes::SorvelParametricEQNode> ("ParametricEQ", "EQ", [] (auto& eq)
          { cliSetEqBands (eq, { { 250.0f, -2.0f, 0 }, { 2500.0f, 3.0f, 0 }, { 8000.0f, 2.0f, 0 } }, 1); }),
          cliStage<SorvelNodes::SorvelCompressorNode> ("Compressor", "Compressor", [] (auto& c)
          {
              c.setThreshold (-18.0f);
              c.setRatio (3.0f);
              c.setAttack (10.0f);
              c.setRelease (150.0f);
          }) },
        channels, normalise);
}

} // namespace CLITestHelpers
