#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

#include <audio_engine/engine/Engine.h>
#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_core/utils/RunMode.h>
#include <sorvel_engine_bridge/Audio/PluginCacheLoader.h>
#include <sorvel_engine_bridge/Audio/SorvelEngineBehaviour.h>
#include <sorvel_engine_bridge/Models/SorvelSharedPropertyStorage.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

namespace sorvel::tests
{

/** What the command-line batch path needs before it renders anything: the
    engine's storage and behaviour without an application, the saved plug-in
    list (missing and corrupt ones tolerated), the headless switches, a
    processor next to a parser, and the message manager. */
class StandaloneBatchProcessingTests : public SorvelUnitTest
{
public:
    StandaloneBatchProcessingTests() : SorvelUnitTest ("Standalone Batch Processing", "CLI/Early-Exit") {}

    void runTest() override
    {
        beginTest ("Audio engine parts are created without an application object");
        {
            auto storage = std::make_unique<SorvelSharedPropertyStorage> ("SorvelTest", true, juce::File());
            expect (storage != nullptr, "Property storage should be creatable");
            auto behaviour = std::make_unique<SorvelEngineBehaviour>();
            expect (behaviour != nullptr, "Engine behaviour should be creatable");
            behaviour.reset();
            storage.reset();
        }

        beginTest ("Plugin cache is loaded from standard location");
        {
            const auto cache = getSavedPluginListFile();
            expectEquals (cache.getFileName(), juce::String ("PluginList.xml"), "The Linux list name");
            expect (cache.getFullPathName().contains ("Sorvel"), "Plugin cache path should include 'Sorvel'");
            if (cache.existsAsFile())
            {
                auto xml = juce::parseXML (cache);
                expect (xml != nullptr, "Existing plugin cache should be valid XML");
                if (xml != nullptr)
                    expect (xml->hasTagName ("KNOWNPLUGINS") || xml->hasTagName ("PLUGINS"),
                            "Plugin cache should have KNOWNPLUGINS or PLUGINS root");
            }
        }

        auto* engine = audioengine::Engine::getEngines().getFirst();

        beginTest ("Missing plugin cache is handled gracefully");
        {
            const auto missing = TestPaths::getSandboxRoot().getChildFile ("sorvel_test_nonexistent_" + juce::Uuid().toString())
                                     .getChildFile ("PluginList.xml");
            expect (! missing.exists(), "Test file should not exist");
            if (engine != nullptr)
                expectEquals (loadPluginCacheFromFile (engine->getPluginManager(), missing, false), 0,
                              "No saved list: nothing loaded, no failure");
        }

        beginTest ("Corrupt plugin cache is handled gracefully");
        {
            const auto corrupt = TestPaths::getSandboxRoot().getChildFile ("sorvel_corrupt_test_" + juce::Uuid().toString() + ".xml");
            corrupt.create();
            corrupt.replaceWithText ("This is not valid XML <broken><unclosed", false, false, "\r\n");
            expect (corrupt.existsAsFile(), "Test file should exist");
            expect (juce::parseXML (corrupt) == nullptr, "Corrupt XML should fail to parse");
            if (engine != nullptr)
                expectEquals (loadPluginCacheFromFile (engine->getPluginManager(), corrupt, false), -1,
                              "A list that is not XML is refused, not loaded");
            corrupt.deleteFile();
        }

        beginTest ("Headless environment flags are recognized");
        {
            const auto headless = juce::SystemStats::getEnvironmentVariable ("SORVEL_HEADLESS", {});
            if (headless.isNotEmpty())
                expect (headless == "1" || headless.toLowerCase() == "true", "SORVEL_HEADLESS should be '1' or 'true' when set");
        }

        if (! isHeadlessRunEnvironment() || engine == nullptr)
        {
            beginTest ("SKIP: HeadlessBatchProcessor creation requires headless mode");
            markSkipped ("HeadlessBatchProcessor creation", "needs a headless run with an engine");
        }
        else
        {
            beginTest ("HeadlessBatchProcessor creates successfully");
            auto processor = std::make_unique<HeadlessBatchProcessor> (*engine, nullptr, nullptr);
            auto parser = std::make_unique<CommandLineParser>();
            parser->parse ({ "Sorvel", "--help" });
            expect (parser->hasFlag ("help"), "Parser should recognize --help flag");
            expect (processor->getNodeGraph() != nullptr, "A new processor has its batch graph");
            parser.reset();
            processor.reset();
        }

        beginTest ("Message manager is available for engine operations");
        {
            auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            expect (mm != nullptr, "MessageManager should exist");
            if (mm != nullptr)
                expect (! mm->hasStopMessageBeenSent() || mm->isThisTheMessageThread(),
                        "Message loop should be running or we should be on message thread");
        }
    }
};

static StandaloneBatchProcessingTests standaloneBatchProcessingTests;

} // namespace sorvel::tests
