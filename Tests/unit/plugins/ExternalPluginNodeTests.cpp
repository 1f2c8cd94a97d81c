// The hosted plug-in node on its own: a fresh node, gains, mix and bypass in
// the graph, the plug-in API, state, state bytes, the refused list.

#include "ExternalPluginNodeTestRig.h"

#include <sorvel_engine_bridge/Models/SorvelNodes/ExternalPluginNodeFactory.h>
#include "TestHelpers/SorvelUnitTest.h"

namespace SorvelTests
{

using sorvel::tests::SingleNodeGraph;

//==============================================================================
class ExternalPluginNodeBaselineTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginNodeBaselineTests() : SorvelUnitTest ("SorvelExternalPluginNode Baseline", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A fresh node has no plug-in, is available, not bypassed and has no sidechain");
        {
            SorvelExternalPluginNode node (3, juce::PluginDescription());
            expectEquals (node.getPluginName(), juce::String ("No Plugin"));
            expectEquals (node.getDescription(), juce::String ("External Plugin Node (Empty, ID: 3)"));
            expect (! node.hasSidechainInput());
            expectEquals (node.getSidechainChannelCount(), 0);
            expectEquals (node.getSidechainStartChannel(), -1);
            expect (! node.isPluginUnavailable());
            expect (node.getUnavailablePluginName().isEmpty());
            expect (! node.isBypassed());
            expectEquals (node.getNumInputBuses(), 1);
            expectEquals (node.getNumOutputBuses(), 1);
            expectEquals (node.getNumPluginParameters(), 0);
            expect (node.isPluginReadyToProcess(), "a node without a plug-in is ready");
        }

        // A plug-in that negates: the rows tell mix, gain and bypass apart.
        struct Row { const char* name; float mix; float outputDb; bool bypass; float enabled; float factor; bool pluginCalled; };
        const Row rows[] = {
            { "mix 1 gives the plug-in output",                 1.0f,  0.0f, false, 1.0f, -1.0f, true },
            { "mix 0 gives the input",                          0.0f,  0.0f, false, 1.0f,  1.0f, true },
            { "output gain -6 dB scales after the mix",         1.0f, -6.0f, false, 1.0f, -std::pow (10.0f, -0.3f), true },
            { "bypass passes the input, plug-in not called",    1.0f, -6.0f, true,  1.0f,  1.0f, false },
            { "pluginEnabled 0 passes the input, not called",   1.0f, -6.0f, false, 0.0f,  1.0f, false },
        };

        for (const auto& row : rows)
        {
            beginTest (row.name);
            auto mock = makeMock (-1.0f, 0);
            auto* plugin = mock.get();
            auto node = makeNodeWith (4, std::move (mock));
            node->setParameterValue ("mix", row.mix);
            node->setParameterValue ("outputGain", row.outputDb);
            node->setParameterValue ("pluginEnabled", row.enabled);
            node->setBypass (row.bypass);

            SingleNodeGraph<SorvelExternalPluginNode> rig (std::move (node), 2, 48000.0, 256);
            for (int block = 0; block < 6; ++block)
                rig.runBlock();

            expectLessThan (largestErrorAgainstInput (rig, 48000.0, row.factor), 1.0e-5f);
            expect ((plugin->getProcessCallCount() > 0) == row.pluginCalled, "plug-in called");
            expect (row.bypass || ! rig.node->isBypassed());
        }

        beginTest ("Input gain scales what the plug-in gets; the dry part of a mix is scaled too");
        {
            auto node = makeNodeWith (5, makeMock (1.0f, 0));
            node->setParameterValue ("inputGain", -6.0f);
            node->setParameterValue ("mix", 0.5f);
            SingleNodeGraph<SorvelExternalPluginNode> rig (std::move (node), 2, 48000.0, 256);
            for (int block = 0; block < 4; ++block)
                rig.runBlock();
            expectLessThan (largestErrorAgainstInput (rig, 48000.0, std::pow (10.0f, -0.3f)), 1.0e-5f);
        }
    }
};

//==============================================================================
class ExternalPluginNodeApiTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginNodeApiTests() : SorvelUnitTest ("SorvelExternalPluginNode Plugin API", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("setPluginParameter clamps to 0..1, ignores an index outside the list; resetToDefault restores defaults");
        {
            auto node = makeNodeWith (6, std::make_unique<MockParameterPlugin>());
            expectEquals (node->getNumPluginParameters(), 3);

            struct Row { int index; float value; float expected; };
            for (const auto& row : { Row { 0, 1.5f, 1.0f }, Row { 1, -0.2f, 0.0f }, Row { 2, 0.3f, 0.3f } })
            {
                node->setPluginParameter (row.index, row.value);
                expectWithinAbsoluteError (node->getPluginParameter (row.index), row.expected, 1.0e-6f);
            }

            const float before[] = { node->getPluginParameter (0), node->getPluginParameter (1), node->getPluginParameter (2) };
            node->setPluginParameter (99, 0.7f);
            for (int i = 0; i < 3; ++i)
                expectEquals (node->getPluginParameter (i), before[i], "index 99 changes nothing");
            expectEquals (node->getPluginParameter (99), 0.0f);
            expect (node->getPluginParameterInfo (99).name.isEmpty() && ! node->getPluginParameterInfo (99).automatable);
            expectEquals (node->getPluginParameterInfo (1).name, juce::String ("Beta"));

            node->resetToDefault();
            const float defaults[] = { 0.5f, 0.75f, 1.0f };
            for (int i = 0; i < 3; ++i)
                expectWithinAbsoluteError (node->getPluginParameter (i), defaults[i], 1.0e-6f);
        }

        beginTest ("A block of 4x the prepared size is processed in prepared-size calls; 5x passes through");
        {
            auto mock = makeMock (-1.0f, 0);
            auto* plugin = mock.get();
            auto node = makeNodeWith (7, std::move (mock));
            node->prepareForPlaybackWithSettings (48000.0, 512);
            juce::MidiBuffer midi;

            juce::AudioBuffer<float> four (2, 4 * 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < four.getNumSamples(); ++i)
                    four.setSample (c, i, 0.25f);

            expect (node->processAudioBuffer (four, midi));
            expectEquals (plugin->getProcessCallCount(), 4);
            expectEquals (plugin->getLongestBlock(), 512);
            expectEquals (four.getSample (1, 2047), -0.25f);

            juce::AudioBuffer<float> five (2, 5 * 512);
            five.clear();
            five.setSample (0, 100, 0.5f);
            expect (! node->processAudioBuffer (five, midi));
            expectEquals (plugin->getProcessCallCount(), 4, "the plug-in is not called");
            expectEquals (five.getSample (0, 100), 0.5f, "passed through unchanged");
        }

        beginTest ("Preparing twice at 48 kHz / 512 prepares the plug-in once; another rate prepares again");
        {
            auto mock = makeMock (1.0f, 0);
            auto* plugin = mock.get();
            auto node = makeNodeWith (8, std::move (mock));
            expect (! node->isPluginReadyToProcess(), "an installed, unprepared plug-in is not ready");
            node->prepareForPlaybackWithSettings (48000.0, 512);
            node->prepareForPlaybackWithSettings (48000.0, 512);
            expectEquals (plugin->getPrepareCallCount(), 1);
            expect (node->isPluginReadyToProcess());
            node->prepareForPlaybackWithSettings (44100.0, 512);
            expectEquals (plugin->getPrepareCallCount(), 2);
        }

        beginTest ("A mono plug-in in a stereo buffer gets the average and fills both channels");
        {
            auto node = makeNodeWith (9, makeMock (1.0f, 0, juce::AudioChannelSet::mono()));
            node->prepareForPlaybackWithSettings (48000.0, 64);
            juce::AudioBuffer<float> buffer (2, 64);
            for (int i = 0; i < 64; ++i)
            {
                buffer.setSample (0, i, 0.8f);
                buffer.setSample (1, i, 0.4f);
            }
            juce::MidiBuffer midi;
            expect (node->processAudioBuffer (buffer, midi));
            expectWithinAbsoluteError (buffer.getSample (0, 10), 0.6f, 1.0e-6f);
            expectWithinAbsoluteError (buffer.getSample (1, 10), 0.6f, 1.0e-6f);
        }
    }
};

//==============================================================================
class ExternalPluginNodeStateExtractionTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginNodeStateExtractionTests() : SorvelUnitTest ("SorvelExternalPluginNode State Extraction", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("extractPluginStateData: void, 5 bytes, empty text, undecodable text, base64 object");
        {
            const char five[] = { 1, 2, 3, 4, 5 };
            juce::MemoryBlock fiveBytes (five, 5);
            auto* object = new juce::DynamicObject();
            object->setProperty ("__type", "binary");
            object->setProperty ("encoding", "base64");
            object->setProperty ("data", fiveBytes.toBase64Encoding());
            auto* wrongType = new juce::DynamicObject();
            wrongType->setProperty ("__type", "Binary");
            wrongType->setProperty ("encoding", "base64");
            wrongType->setProperty ("data", fiveBytes.toBase64Encoding());

            struct Row { const char* name; juce::var value; bool result; size_t bytes; };
            const Row rows[] = {
                { "void",              juce::var(),                  false, 0 },
                { "binary of 5 bytes", juce::var (fiveBytes),        true,  5 },
                { "empty text",        juce::var (""),               true,  0 },
                { "abc",               juce::var ("abc"),            false, 0 },
                { "encoded text",      juce::var (fiveBytes.toBase64Encoding()), true, 5 },
                { "base64 object",     juce::var (object),           true,  5 },
                { "object of a wrong type", juce::var (wrongType),   false, 0 },
                { "a number",          juce::var (42),               false, 0 },
            };

            for (const auto& row : rows)
            {
                juce::MemoryBlock bytes ("junk", 4);
                expect (SorvelExternalPluginNode::extractPluginStateData (row.value, bytes) == row.result, row.name);
                expectEquals ((int) bytes.getSize(), (int) row.bytes, row.name);
                if (row.bytes == 5)
                    expect (bytes == fiveBytes, row.name);
            }
        }
    }
};

//==============================================================================
class ExternalPluginNodeStateTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginNodeStateTests() : SorvelUnitTest ("SorvelExternalPluginNode Plugin State", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("saveState and loadState off the message thread restore the plug-in's settings and the hash");
        {
            auto first = makeMock (0.25f, 0);
            auto source = makeNodeWith (10, std::move (first));
            source->prepareForPlaybackWithSettings (48000.0, 256);
            source->setParameterValue ("outputGain", -3.0f);
            source->setSidechainNodeId (42);
            const auto saved = source->saveState();
            expect (saved.getChildWithName ("PluginState").isValid());
            expectEquals ((int) saved.getProperty ("sidechainNodeId"), 42);

            auto second = makeMock (1.0f, 0);
            auto* restored = second.get();
            auto target = makeNodeWith (10, std::move (second));
            target->prepareForPlaybackWithSettings (48000.0, 256);
            expect (target->computeParameterHash() != source->computeParameterHash());

            expect (target->loadState (saved));
            expectEquals (restored->getGain(), 0.25f);
            expectEquals (target->getSidechainNodeId(), 42);
            expectEquals (target->getParameterValue ("outputGain"), -3.0f);
            expect (target->computeParameterHash() == source->computeParameterHash(), "the hash is restored with the state");
        }

        beginTest ("A saved state naming an unknown plug-in with an empty name: true, unavailable under the identifier");
        {
            SorvelExternalPluginNode node (11, juce::PluginDescription());
            auto tree = node.saveState();
            juce::ValueTree pluginState ("PluginState");
            pluginState.setProperty ("pluginIdentifier", "SorvelMockFormat-Nowhere-1-2", nullptr);
            pluginState.setProperty ("stateData", "0.", nullptr);
            tree.removeChild (tree.getChildWithName ("PluginState"), nullptr);
            tree.appendChild (pluginState, nullptr);

            expect (node.loadState (tree));
            expect (waitUntil ([&] { return node.isPluginUnavailable(); }));
            expectEquals (node.getUnavailablePluginName(), juce::String ("SorvelMockFormat-Nowhere-1-2"));
            expect (node.isBypassed() && ! node.isUserBypassed(), "bypassed automatically, not by the user");
            expectEquals (node.getPluginState().getProperty ("pluginIdentifier").toString(),
                          juce::String ("SorvelMockFormat-Nowhere-1-2"), "a missing plug-in keeps its saved state");
        }

        beginTest ("setPluginState before the first prepare is applied once, right after the prepare");
        {
            auto mock = makeMock (1.0f, 0);
            auto* plugin = mock.get();
            auto node = makeNodeWith (12, std::move (mock));
            MockLatencyPlugin donor;
            donor.setGain (0.5f);
            juce::MemoryBlock bytes;
            donor.getStateInformation (bytes);
            juce::ValueTree state ("PluginState");
            state.setProperty ("stateData", bytes.toBase64Encoding(), nullptr);

            expect (node->setPluginState (state));
            expectEquals (plugin->stateApplyCount.load(), 0, "never before prepareToPlay");
            node->prepareForPlaybackWithSettings (48000.0, 256);
            expectEquals (plugin->stateApplyCount.load(), 1);
            expectEquals (plugin->getGain(), 0.5f);
            node->prepareForPlaybackWithSettings (44100.0, 256);
            expectEquals (plugin->stateApplyCount.load(), 1, "applied once");
            expect (! node->setPluginState (juce::ValueTree ("Other")), "a tree of another type is refused");
        }

        beginTest ("A state held back for an older load never reaches the instance of a newer load");
        {
            auto& format = MockAudioPluginFormat::getInstance();
            juce::ignoreUnused (format);
            MockLatencyPlugin* created = nullptr;
            ScopedMockPluginFactory factory ([&created] (const juce::PluginDescription&, double, int)
            {
                auto mock = std::make_unique<MockLatencyPlugin>();
                created = mock.get();
                return std::unique_ptr<juce::AudioPluginInstance> (std::move (mock));
            });

            auto node = makeNodeWith (13, makeMock (1.0f, 0));
            MockLatencyPlugin donor;
            donor.setGain (0.125f);
            juce::MemoryBlock bytes;
            donor.getStateInformation (bytes);
            juce::ValueTree state ("PluginState");
            state.setProperty ("stateData", bytes.toBase64Encoding(), nullptr);
            expect (node->setPluginState (state), "held back for the present load");

            expect (node->loadPlugin (MockAudioPluginFormat::makeMockDescription ("Newer Load")));
            expect (created != nullptr);
            node->prepareForPlaybackWithSettings (48000.0, 256);
            expectEquals (created->stateApplyCount.load(), 0, "the stale state is never applied");
            expectEquals (created->getGain(), 1.0f);
        }
    }
};

//==============================================================================
class ExternalPluginNodeBlacklistTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginNodeBlacklistTests() : SorvelUnitTest ("SorvelExternalPluginNode Blacklist", "DSP/Nodes") {}

    void runTest() override
    {
        auto describe = [] (const char* name, const char* maker)
        {
            auto d = MockAudioPluginFormat::makeMockDescription (name);
            d.manufacturerName = maker;
            return d;
        };

        beginTest ("The refused list by name and maker, letter case ignored");
        {
            expect (SorvelExternalPluginNode::isPluginBlacklisted (describe ("FreqAnalyst Pro", "Flux Audio")));
            expect (SorvelExternalPluginNode::isPluginBlacklisted (describe ("bittersweet", "FLUX")));
            expect (! SorvelExternalPluginNode::isPluginBlacklisted (describe ("FabFilter Pro-Q 3", "FabFilter")));
        }

        auto& format = MockAudioPluginFormat::getInstance();
        ScopedMockPluginFactory factory ([] (const juce::PluginDescription&, double, int)
        {
            return std::unique_ptr<juce::AudioPluginInstance> (std::make_unique<MockLatencyPlugin>());
        });

        beginTest ("loadPlugin of a refused plug-in: unavailable and bypassed, no instance created");
        {
            const int created = format.creationCount.load();
            SorvelExternalPluginNode node (20, juce::PluginDescription());
            expect (! node.loadPlugin (describe ("FreqAnalyst Pro", "Flux Audio")));
            expect (node.isPluginUnavailable());
            expectEquals (node.getUnavailablePluginName(), juce::String ("FreqAnalyst Pro"));
            expect (node.isBypassed());
            expect (! node.isPluginLoaded());
            expectEquals (format.creationCount.load(), created, "no instance was created");
        }

        beginTest ("loadPluginAsync of a refused plug-in: unavailable, no instance created");
        {
            const int created = format.creationCount.load();
            SorvelExternalPluginNode node (21, juce::PluginDescription());
            node.loadPluginAsync (describe ("bittersweet", "FLUX"));
            expect (waitUntil ([&] { return node.isPluginUnavailable(); }));
            expect (! node.isPluginLoaded());
            expectEquals (format.creationCount.load(), created);
        }

        beginTest ("The accepted example loads");
        {
            SorvelExternalPluginNode node (22, juce::PluginDescription());
            expect (node.loadPlugin (describe ("FabFilter Pro-Q 3", "FabFilter")));
            expect (node.isPluginLoaded() && ! node.isPluginUnavailable());
        }
    }
};

//==============================================================================
class ExternalPluginDescriptionReaderTests : public sorvel::tests::SorvelUnitTest
{
public:
    ExternalPluginDescriptionReaderTests() : SorvelUnitTest ("External Plugin Description Reader", "DSP/Nodes") {}

    void runTest() override
    {
        beginTest ("A description's XML reads back; hostile or foreign text gives an empty description and a reason");
        {
            const auto good = MockAudioPluginFormat::makeMockDescription ("Readable").createXml()->toString();
            juce::String deep;
            for (int i = 0; i < 200; ++i)
                deep << "<a>";
            const juce::String huge = "<PLUGIN name=\"" + juce::String::repeatedString ("x", 70000) + "\"/>";

            struct Row { const char* name; juce::String xml; juce::String expectedName; bool reasonGiven; };
            const Row rows[] = {
                { "a description",            good,                          "Readable", false },
                { "empty text",               {},                            {},         false },
                { "larger than 64 KiB",       huge,                          {},         true },
                { "200 levels deep",          deep,                          {},         true },
                { "not XML",                  "PLUGIN name=broken",          {},         true },
                { "another element",          "<OTHER name=\"x\"/>",         {},         true },
                { "a document type",          "<!DOCTYPE x [<!ENTITY a \"b\">]><PLUGIN name=\"&a;\"/>", {}, true },
            };

            for (const auto& row : rows)
            {
                juce::String reason;
                expectEquals (SorvelNodes::readPluginDescriptionXml (row.xml, &reason).name, row.expectedName, row.name);
                expect (reason.isNotEmpty() == row.reasonGiven, juce::String (row.name) + ": " + reason);
            }
        }

        beginTest ("The factory makes an empty node from empty text");
        {
            auto node = SorvelNodes::createExternalPluginNode (7, {});
            expect (node != nullptr && ! node->isPluginLoaded() && ! node->isPluginUnavailable());
            expectEquals (node->getNodeId(), 7);
        }
    }
};

static ExternalPluginDescriptionReaderTests externalPluginDescriptionReaderTests;
static ExternalPluginNodeBaselineTests externalPluginNodeBaselineTests;
static ExternalPluginNodeApiTests externalPluginNodeApiTests;
static ExternalPluginNodeStateExtractionTests externalPluginNodeStateExtractionTests;
static ExternalPluginNodeStateTests externalPluginNodeStateTests;
static ExternalPluginNodeBlacklistTests externalPluginNodeBlacklistTests;

} // namespace SorvelTests
