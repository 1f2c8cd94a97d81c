// A node the user bypassed stays bypassed through a preset save, a preset
// load and an offline batch render run in this process: the rendered file is
// the input, sample for sample and at full length, while the same preset with
// the node active changes the sound. Checked for the distortion (which has an
// oversampler latency), the gain and the compressor, and for every way a
// node gets bypassed.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLISingleEffectPresetFiles.h"
#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/batch/BatchTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

#include <functional>
#include <optional>

namespace sorvel::tests
{

namespace
{
using BypassedRenderParameters = std::vector<std::pair<juce::String, float>>;

/** The largest sample difference over every channel; infinity when the
    buffers differ in shape. */
float bypassedRenderLargestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

/** The first audio node of the given type in the graph, or null. */
SorvelNodes::SorvelAudioNode* bypassedRenderFindNode (TestableSorvelNodeGraph& graph, const juce::String& type)
{
    for (auto id : graph.getAllNodeIds())
        if (auto* audio = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph.getNode (id)))
            if (audio->getTypeName() == type)
                return audio;
    return nullptr;
}
} // namespace

class BypassedNodeOfflineRenderTests : public SorvelUnitTest
{
public:
    BypassedNodeOfflineRenderTests() : SorvelUnitTest ("Bypassed Node Offline Render", "Integration/Rendering") {}

    void runTest() override
    {
        savedTreeWithoutBypassLoadsActive();

        if (! isHeadlessRunEnvironment())
        {
            markSkipped ("Bypassed node renders", "the offline render runs in the headless pass");
            return;
        }

        engine = TestEngineManager::getSharedEngine();
        beginTest ("The shared engine is available");
        expect (engine != nullptr);
        if (engine == nullptr)
            return;

        ScopedTestFolder folder ("BypassedNodeRenderTests");
        root = folder.folder;
        input = CLITestHelpers::createTestWavFile (root.getChildFile ("in"), "tone.wav", 440.0, 0.5f, 0.5, 44100.0, 2, 24);
        source = CLITestHelpers::readAudioFile (input);
        expect (source.has_value(), "the input tone is written and reads back");
        if (! source)
            return;

        bypassedNodesRenderTheInput();
    }

private:
    struct BypassCase
    {
        const char* name;
        const char* type;
        BypassedRenderParameters parameters;
        std::function<void (SorvelNodes::SorvelAudioNode&)> bypass;
    };

    void bypassedNodesRenderTheInput()
    {
        const BypassedRenderParameters hardClip { { "mode", 1.0f }, { "drive", 10.0f }, { "oversamplingQuality", 2.0f } };
        const BypassCase cases[] = {
            { "distortion_immediately", "Distortion", hardClip, [] (auto& n) { n.setBypassImmediately (true); } },
            { "distortion_staged", "Distortion", hardClip, [] (auto& n) { n.setBypass (true); } },
            { "distortion_user", "Distortion", hardClip, [] (auto& n) { n.setUserBypass (true); } },
            { "distortion_parameter", "Distortion", hardClip, [] (auto& n) { n.setParameterValue ("bypass", 1.0f); } },
            { "gain", "Gain", { { "gainDb", 12.0f } }, [] (auto& n) { n.setBypassImmediately (true); } },
            { "compressor", "Compressor", { { "threshold", -40.0f }, { "ratio", 20.0f }, { "attack", 0.1f } },
              [] (auto& n) { n.setBypassImmediately (true); } },
        };

        for (const auto& c : cases)
        {
            beginTest (juce::String (c.name) + ": bypassed before a save, the render is the input unchanged; active, it is not");
            const auto active = CLITestHelpers::createSingleEffectPreset (root.getChildFile (juce::String (c.name) + "_active"), c.type,
                                                                          c.parameters, "active.sorvelfx");
            expect (active.existsAsFile(), "the active preset is saved");

            // Load the preset, bypass the node, save again: what a user does.
            const auto bypassed = root.getChildFile (juce::String (c.name) + "_bypassed").getChildFile ("bypassed.sorvelfx");
            bypassed.getParentDirectory().createDirectory();
            {
                auto graph = presetfixtures::makeGraph();
                PresetInfo info;
                expect (PresetSerializer::loadPreset (active, graph.get(), info).wasOk(), "the active preset loads");
                auto* node = bypassedRenderFindNode (*graph, c.type);
                expect (node != nullptr && ! node->isBypassed(), "the loaded node is active");
                if (node == nullptr)
                    continue;
                c.bypass (*node);
                expect (node->isBypassed(), "the node reports bypassed");
                expect (PresetSerializer::savePreset (bypassed, graph.get(), info, false).wasOk(), "the bypassed preset is saved");
            }

            {
                auto graph = presetfixtures::makeGraph();
                PresetInfo info;
                expect (PresetSerializer::loadPreset (bypassed, graph.get(), info).wasOk(), "the bypassed preset loads");
                auto* node = bypassedRenderFindNode (*graph, c.type);
                expect (node != nullptr && node->isBypassed(), "the node is still bypassed after save and load");
            }

            const auto through = render (juce::String (c.name) + "_bypassed", bypassed);
            if (through)
            {
                expectEquals (through->getNumSamples(), source->getNumSamples(), "the bypassed render keeps the input's length");
                expectLessOrEqual (bypassedRenderLargestDifference (*through, *source), 1.0e-6f, "the bypassed render is the input");
            }

            const auto processed = render (juce::String (c.name) + "_active", active);
            if (processed)
                expectGreaterThan (bypassedRenderLargestDifference (*processed, *source), 0.05f, "the active render changes the sound");
        }
    }

    void savedTreeWithoutBypassLoadsActive()
    {
        beginTest ("A saved node state keeps the bypass; an older state without it loads active");
        auto graph = presetfixtures::makeGraph();
        const auto id = graph->addNode ("Distortion", "Distortion", { 0.0, 0.0 });
        auto* node = dynamic_cast<SorvelNodes::SorvelAudioNode*> (graph->getNode (id));
        expect (node != nullptr);
        if (node == nullptr)
            return;

        node->setBypassImmediately (true);
        const auto saved = node->saveState();
        node->setBypassImmediately (false);
        expect (node->loadState (saved), "the saved state loads");
        expect (node->isBypassed(), "the bypass comes back");

        auto older = saved.createCopy();
        older.removeProperty ("bypassed", nullptr);
        older.removeProperty ("userBypassed", nullptr);
        expect (node->loadState (older), "the older state loads");
        expect (! node->isBypassed(), "a state without the bypass field loads active");
    }

    std::optional<juce::AudioBuffer<float>> render (const juce::String& name, const juce::File& preset)
    {
        const auto out = root.getChildFile (name + "_out");
        auto options = batchfixtures::commandLineOptions (input, preset);
        options.outputDirectory = out;
        options.maxThreads = 1;
        HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
        const auto results = processor.executeProcessing (options);

        expectEquals (results.successfulFiles, 1, name + ": " + results.errors.joinIntoString ("; "));
        const auto outputs = out.findChildFiles (juce::File::findFiles, false, "*.wav");
        expectEquals (outputs.size(), 1, name + ": one output file");
        if (outputs.size() != 1)
            return std::nullopt;

        auto read = CLITestHelpers::readAudioFile (outputs[0]);
        expect (read.has_value(), name + ": the output reads back");
        return read;
    }

    audioengine::Engine* engine = nullptr;
    juce::File root, input;
    std::optional<juce::AudioBuffer<float>> source;
};

static BypassedNodeOfflineRenderTests bypassedNodeOfflineRenderTests;

} // namespace sorvel::tests
