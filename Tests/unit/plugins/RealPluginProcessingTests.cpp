// Our own test VST3 plug-in hosted by an external plug-in node inside an
// engine graph: exact gain, and gain with latency-compensated mix.

#include "ExternalPluginNodeTestRig.h"
#include "PluginManagerTestFixture.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_engine_bridge/Models/SorvelNodes/BridgeEngineNodeFactory.h>

namespace SorvelTests
{

using sorvel::tests::SingleNodeGraph;

class RealPluginProcessingTests : public sorvel::tests::SorvelUnitTest
{
public:
    RealPluginProcessingTests() : SorvelUnitTest ("Real Plugin Processing", "Integration/ExternalPlugin") {}

    void runTest() override
    {
        const auto bundle = sorvel::tests::testGainBundle();

        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return markSkipped (getName(), "no message thread in this run");
        if (! bundle.isDirectory())
            return markSkipped (getName(), "SorvelTestGain.vst3 not found in SORVEL_TEST_VST3_DIR");

        logMessage ("Real Plugin Processing: hosting SorvelTestGain from " + bundle.getFullPathName());
        beginTest ("SorvelTestGain is described by its bundle");

        juce::PluginDescription description;
        expect (runOnMessageThread ([&]
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle.getFullPathName());
            if (! found.isEmpty())
                description = *found.getFirst();
        }));

        if (description.name != "SorvelTestGain")
        {
            expect (false, "the bundle did not describe SorvelTestGain: '" + description.name + "'");
            return;
        }

        struct Row { const char* name; const char* latency; float mix; float factor; int delay; };
        const Row rows[] = {
            { "gain 0.25 renders 0.5 x input",                                   "0",  1.0f, 0.5f,  0 },
            { "latency 64 and mix 0.5 render 0.75 x input delayed by 64 samples", "64", 0.5f, 0.75f, 64 },
        };

        for (const auto& row : rows)
        {
            beginTest (juce::String ("SorvelTestGain: ") + row.name);
            float worst = 0.0f;
            {
                // The plug-in reads its latency once, when an instance is made.
                const sorvel::tests::ScopedEnvironment environment ({ { "SORVEL_TEST_VST3_LATENCY", row.latency } });
                auto node = std::make_unique<SorvelExternalPluginNode> (90, juce::PluginDescription());
                expect (node->loadPlugin (description), "loaded");

                if (! node->isPluginLoaded())
                    continue;

                expect (node->getPluginParameterInfo (0).name.containsIgnoreCase ("gain"), node->getPluginParameterInfo (0).name);
                expect (runOnMessageThread ([&] { node->setPluginParameter (0, 0.25f); }));
                node->setParameterValue ("mix", row.mix);

                SingleNodeGraph<SorvelExternalPluginNode> rig (std::move (node), 2, 48000.0, 512);
                expectEquals (rig.node->getLatencySamples(), row.delay, "reported latency");

                const int blocks = (2 * 48000 + 511) / 512;
                for (int block = 0; block < blocks; ++block)
                {
                    rig.runBlock();
                    worst = juce::jmax (worst, largestErrorAgainstInput (rig, 48000.0, row.factor, row.delay));
                }

                // Handed to the deleter on the message thread now, so the wait
                // below sees it: the suite ends without the instance's thread.
                expect (runOnMessageThread ([&rig] { rig.node->unloadPlugin(); }));
            }

            expectLessThan (worst, 1.0e-6f, "largest error over 2 s of stereo sine");
        }

        beginTest ("The bridge's node factory makes graphs host the described plug-in");
        {
            // What a saved graph that names a plug-in goes through: its
            // description as XML text, handed to the installed factory.
            sorvel::PluginIdentifierDTO dto;
            if (auto xml = description.createXml())
                dto.descriptionXml = xml->toString();
            dto.displayName = description.name;

            std::shared_ptr<SorvelNodes::SorvelAudioNode> made, empty;
            expect (runOnMessageThread ([&]
            {
                made = sorvel::BridgeEngineNodeFactory::instance().createExternalPluginNode (91, dto);
                empty = sorvel::BridgeEngineNodeFactory::instance().createExternalPluginNode (92, {});
            }));

            auto* hosted = dynamic_cast<SorvelExternalPluginNode*> (made.get());
            expect (hosted != nullptr, "a hosted plug-in node");
            expect (dynamic_cast<SorvelExternalPluginNode*> (empty.get()) != nullptr, "an empty description still makes a node");

            if (hosted != nullptr)
            {
                expect (waitUntil ([hosted] { return hosted->isPluginLoaded(); }, 20000), "SorvelTestGain loaded");
                expect (runOnMessageThread ([hosted] { hosted->unloadPlugin(); }));
            }
            expect (runOnMessageThread ([&] { made.reset(); empty.reset(); }));
        }

        if (auto* deleter = sorvel::AsyncPluginDeleter::getInstanceWithoutCreating())
            expect (waitUntil ([deleter] { return deleter->getPendingCount() == 0; }, 20000), "instances disposed of");
    }
};

static RealPluginProcessingTests realPluginProcessingTests;

} // namespace SorvelTests
