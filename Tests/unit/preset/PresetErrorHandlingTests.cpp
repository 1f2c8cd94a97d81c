#include "TestHelpers/PresetManagerTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/Models/Presets/PresetFileGuard.h>

namespace sorvel::tests
{

using namespace presetmanagerfixtures;

namespace
{
/** A graph that starts a second load from inside the first one's start notice. */
struct ReentrantLoadGraph final : public TestableSorvelNodeGraph
{
    ReentrantLoadGraph() : TestableSorvelNodeGraph (NullUndoHost::instance(), nullptr) {}

    bool notifyPresetLoadStarted() override
    {
        // Only the first notice starts a nested load, so a missing guard fails the case instead of recursing.
        if (manager != nullptr && ! nestedStarted)
        {
            nestedStarted = true;
            nestedResult = manager->loadCompletePresetFromFile (file, this);
        }
        return TestableSorvelNodeGraph::notifyPresetLoadStarted();
    }

    PresetManager* manager = nullptr;
    juce::File file;
    bool nestedStarted = false;
    std::optional<juce::Result> nestedResult;
};

juce::String presetErrorGraphText (SorvelNodeGraph& graph)
{
    return json::toString (graph.saveGraphToVar());
}
} // namespace

/** Refused and failed loads leave the graph alone; hostile files never reach the parser; catalog writes are atomic. */
class PresetErrorHandlingTests : public SorvelUnitTest
{
public:
    PresetErrorHandlingTests() : SorvelUnitTest ("Preset Error Handling and Atomic Writes", "PresetManager") {}

    void runTest() override
    {
        beginTest ("A second load while one is in flight is dropped; the first one completes and clears the guard");
        {
            ScopedTestPresetDirectory dirs ("pm_err_reentry");
            const auto file = dirs.services.user.getChildFile ("Bright.sorvelfx");
            writeTestPresetJson (file, "Bright");
            PresetManager manager (&dirs.services);

            ReentrantLoadGraph graph;
            graph.manager = &manager;
            graph.file = file;
            const auto first = manager.loadCompletePresetFromFile (file, &graph);
            expect (first.wasOk(), first.getErrorMessage());
            expect (graph.nestedResult.has_value());
            if (graph.nestedResult.has_value())
                expectEquals (graph.nestedResult->getErrorMessage(),
                              juce::String ("Another preset load is already in progress; ignoring re-entrant request."));
            expect (! manager.isLoadInFlight());
            expectEquals (graph.getAllNodeIds().size(), 1);
        }

        beginTest ("A preset the graph refuses leaves the graph as it was");
        {
            ScopedTestPresetDirectory dirs ("pm_err_rollback");
            const auto file = dirs.services.user.getChildFile ("Broken.sorvelfx");
            auto tree = presetfixtures::makeMinimalPresetTree ("Broken");
            tree.getChildWithName ("graph").getChildWithName ("nodes").getChild (0).setProperty ("type", "", nullptr);
            presetfixtures::writePresetFile (file, tree);

            PresetManager manager (&dirs.services);
            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto before = presetErrorGraphText (*graph);
            expect (manager.loadCompletePresetFromFile (file, graph.get()).failed());
            expectEquals (presetErrorGraphText (*graph), before);
            expect (! manager.isLoadInFlight());
            expectEquals (manager.loadCompletePresetFromFile (dirs.root.getChildFile ("none.sorvelfx"), graph.get()).getErrorMessage(),
                          "Preset file does not exist: " + dirs.root.getChildFile ("none.sorvelfx").getFullPathName());
        }

        beginTest ("Deeply nested and oversize files are refused by the batch read and by import");
        {
            ScopedTestPresetDirectory dirs ("pm_err_hostile");
            PresetManager manager (&dirs.services);

            const auto deep = dirs.root.getChildFile ("Deep.sorvelfx");
            deep.replaceWithText ("{\"metadata\": {\"name\": \"Deep\"}, \"graph\": " + juce::String::repeatedString ("[", 100000)
                                  + juce::String::repeatedString ("]", 100000) + "}");
            const auto big = dirs.root.getChildFile ("Big.sorvelfx");
            {
                juce::FileOutputStream out (big);
                out.writeText ("{\"metadata\": {\"name\": \"Big\"}}", false, false, nullptr);
                out.setPosition (52428801 - 1);
                out.writeByte (' ');
            }
            expectEquals (big.getSize(), (juce::int64) 52428801);

            for (const auto& file : { deep, big })
            {
                PresetInfo info;
                const auto read = PresetManager::loadJsonPresetInternal (file, info);
                expect (read.result.failed(), file.getFileName());
                expect (read.json.isVoid());
                expect (read.result.getErrorMessage().startsWith ("Preset file rejected ("), read.result.getErrorMessage());

                const auto imported = manager.importPreset (file);
                expect (imported.getErrorMessage().startsWith ("Import file rejected ("), imported.getErrorMessage());
            }
            // The framework's parser would gather these digits in a 64-bit integer and overflow.
            const auto huge = dirs.root.getChildFile ("Huge.sorvelfx");
            huge.replaceWithText ("{\"metadata\": {\"name\": \"Huge\", \"note\": 99999999999999999999999}}");
            expect (readPresetJsonBounded (huge).status == PresetReadStatus::invalidJson, "a number past the 64-bit range is refused before parsing");
            PresetInfo hugeInfo;
            expect (PresetManager::loadJsonPresetInternal (huge, hugeInfo).result.failed());
            huge.replaceWithText ("{\"metadata\": {\"name\": \"Huge\", \"note\": 9223372036854775807}}");
            expect (readPresetJsonBounded (huge).status == PresetReadStatus::ok, "the largest 64-bit integer still reads");

            expectEquals (manager.getNumPresets(), 0);
            expect (dirs.services.user.findChildFiles (juce::File::findFiles, false).isEmpty());
            big.deleteFile();
        }

        beginTest ("The batch read: metadata name required; times as ISO text or milliseconds");
        {
            ScopedTestPresetDirectory dirs ("pm_err_batchread");
            const auto file = dirs.root.getChildFile ("Timed.sorvelfx");
            juce::NamedValueSet extra;
            extra.set ("creationTime", "2020-01-02T03:04:05.000+01:00");
            extra.set ("lastUsedTime", 86400000);
            writeTestPresetJson (file, "Timed", extra);

            PresetInfo info;
            const auto read = PresetManager::loadJsonPresetInternal (file, info);
            expect (read.result.wasOk(), read.result.getErrorMessage());
            expectEquals (info.name, juce::String ("Timed"));
            expectEquals (info.creation.toMilliseconds(), juce::Time::fromISO8601 ("2020-01-02T02:04:05.000Z").toMilliseconds());
            expectEquals (info.lastUsed.toMilliseconds(), (juce::int64) 86400000);

            writeTestPresetJson (file, "");
            const auto nameless = PresetManager::loadJsonPresetInternal (file, info);
            expect (nameless.result.failed() && nameless.json.isVoid());
            expect (nameless.result.getErrorMessage().endsWith (file.getFullPathName()), nameless.result.getErrorMessage());
        }

        beginTest ("A catalog write that cannot complete leaves the previous catalog intact");
        {
            ScopedTestPresetDirectory dirs ("pm_err_catalog_atomic");
            const auto env = catalogWritesOn();
            const auto folder = dirs.root.getChildFile ("catalog");
            folder.createDirectory();
            const auto file = folder.getChildFile ("preset_catalog.xml");

            PresetInfo info;
            info.name = "Kept";
            info.filePath = dirs.services.user.getChildFile ("Kept.sorvelfx").getFullPathName();
            expect (PresetCatalogStore::saveCatalog (file, PresetCatalogStore::createCatalogTree ({ info })).wasOk());
            const auto before = file.loadFileAsString();
            expect (before.contains ("Kept"));

            expect (folder.setReadOnly (true));
            const auto refused = PresetCatalogStore::saveCatalog (file, PresetCatalogStore::createCatalogTree ({}));
            expect (folder.setReadOnly (false));
            if (::geteuid() != 0) // root writes anywhere
            {
                expectEquals (refused.getErrorMessage(), "Catalog directory is not writable: " + folder.getFullPathName());
                expectEquals (file.loadFileAsString(), before);
            }
            expectEquals (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
        }

        beginTest ("With catalog saving switched off a save reports skipped and touches nothing");
        {
            ScopedTestPresetDirectory dirs ("pm_err_catalog_skip");
            const auto file = dirs.root.getChildFile ("preset_catalog.xml");
            for (const auto* value : { "1", "0", " yes " })
            {
                const ScopedEnvironment env { { "SORVEL_RUN_UNITTESTS", nullptr }, { "SORVEL_DISABLE_PRESET_CATALOG", value } };
                const auto outcome = PresetCatalogStore::writeCatalog (file, PresetCatalogStore::createCatalogTree ({}));
                expect (outcome.result.wasOk() && outcome.skipped && ! outcome.written);
                expect (! file.exists());
            }
        }
    }
};

static PresetErrorHandlingTests presetErrorHandlingTests;

} // namespace sorvel::tests
