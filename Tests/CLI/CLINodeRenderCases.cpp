#include "CLINodeRenderCases.h"

#include "CLIAudioFiles.h"
#include "CLIAudioMeasures.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "unit/nodes/effects/EffectNodeTestSignals.h"

#include <sorvel_engine_bridge/Models/SorvelNodes/BridgeEngineNodeFactory.h>

#include <cmath>

namespace CLITestHelpers
{

bool renderPathConnectedOrSkip (sorvel::tests::SorvelUnitTest& suite, const juce::String& sectionName)
{
    if (isRenderPathConnected())
        return true;
    suite.markSkipped (sectionName, "the per-file render path is not connected in this build");
    return false;
}

ScopedCaseFolder::ScopedCaseFolder (const juce::String& testName) : folder (createTestOutputDirectory (testName)) {}

ScopedCaseFolder::~ScopedCaseFolder()
{
    if (juce::SystemStats::getEnvironmentVariable ("SORVEL_KEEP_TEST_ARTIFACTS", {}).isEmpty())
        folder.deleteRecursively();
}

juce::File ScopedCaseFolder::makeUniqueChild (const juce::String& name) const
{
    auto child = folder.getChildFile (name + "_" + juce::Uuid().toString());
    child.createDirectory();
    return child;
}

CliRunResult renderPresetBatch (const juce::File& input, const juce::File& preset, const juce::File& outputFolder, int timeoutMs)
{
    outputFolder.createDirectory();
    return runSorvel ({ "--batch-process", "--input", input.getFullPathName(), "--preset", preset.getFullPathName(),
                        "--output-dir", outputFolder.getFullPathName() },
                      timeoutMs);
}

juce::Array<juce::File> listOutputWavs (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*.wav");
}

bool expectSingleOutput (juce::UnitTest& suite, const CliRunResult& result, const juce::File& outputFolder,
                         const juce::String& message, bool checkCount)
{
    if (! expectOutputFileCount (suite, result, outputFolder, 1, message))
        return false;
    const auto count = listOutputWavs (outputFolder).size();
    if (checkCount)
        suite.expectEquals (count, 1, "Expected one output file");
    return count == 1;
}

void runHostileInputCases (juce::UnitTest& suite, const ScopedCaseFolder& folders, const juce::String& prefix,
                           const std::vector<HostileInputCase>& cases, const HostilePresetWriter& writePreset,
                           float fullScaleLimit, const juce::String& fullScaleMessage)
{
    for (const auto& h : cases)
    {
        suite.beginTest (h.test);
        const auto casePrefix = prefix + h.name;
        const auto preset = writePreset (h, casePrefix);

        juce::AudioBuffer<float> buffer (2, h.samples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < h.samples; ++i)
                buffer.setSample (ch, i, h.sine ? h.value * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) i / 44100.0f)
                                                : h.value);
        const auto input = folders.makeUniqueChild (casePrefix + "_in").getChildFile (h.inputFileName);
        suite.expect (writeAudioFile (input, buffer, 44100.0, 24), "the input should be written");

        const auto out = folders.makeUniqueChild (casePrefix + "_out");
        const auto r = renderPresetBatch (input, preset, out, h.timeoutMs);
        if (h.timeoutMessage != nullptr)
            suite.expect (! r.timedOut, h.timeoutMessage);

        if (! r.succeeded() || listOutputWavs (out).size() != 1)
            continue;
        const auto written = listOutputWavs (out)[0];
        if (h.sine)
            suite.expectLessThan (getPeakLevel (written), fullScaleLimit, fullScaleMessage);
        if (auto read = readAudioFile (written))
            suite.expect (sorvel::tests::effect_signals::allFinite (*read), h.finiteMessage);
    }
}

std::unique_ptr<TestableSorvelNodeGraph> loadPresetIntoGraph (juce::UnitTest& suite, const juce::File& preset,
                                                               const juce::String& nodesMessage)
{
    auto graph = sorvel::tests::presetfixtures::makeGraph();
    graph->setEngineNodeFactory (&sorvel::BridgeEngineNodeFactory::instance());   // nodes that live with the bridge
    PresetInfo info;
    const auto loaded = PresetSerializer::loadPreset (preset, graph.get(), info);
    suite.expect (loaded.wasOk(), "loadPreset failed: " + loaded.getErrorMessage());
    suite.expectGreaterOrEqual (graph->getNodeRegistry().getNodeCount(), 3, nodesMessage);
    return graph;
}

} // namespace CLITestHelpers
