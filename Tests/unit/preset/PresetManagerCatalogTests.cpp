#include "TestHelpers/PresetManagerTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/Presets/PresetFileGuard.h>

namespace sorvel::tests
{

using namespace presetmanagerfixtures;

/** The catalog file, the hardened folder scan and the legacy per-folder catalogs. */
class PresetManagerCatalogTests : public SorvelUnitTest
{
public:
    PresetManagerCatalogTests() : SorvelUnitTest ("PresetManager Catalog", "PresetManager") {}

    void runTest() override
    {
        beginTest ("Structure check: nesting up to 256 passes, 257 fails; quoted brackets are not counted");
        {
            struct Case { juce::String text; bool passes; };
            const Case cases[] = {
                { juce::String::repeatedString ("[", 256) + juce::String::repeatedString ("]", 256), true },
                { juce::String::repeatedString ("[", 257) + juce::String::repeatedString ("]", 257), false },
                { juce::String::repeatedString ("{\"a\":", 257) + "1" + juce::String::repeatedString ("}", 257), false },
                { "{\"s\": \"" + juce::String::repeatedString ("[{", 400) + "\"}", true },
                { "{\"s\": \"\\\"" + juce::String::repeatedString ("[", 400) + "\"}", true },
                { "{'s': '" + juce::String::repeatedString ("{", 400) + "'}", true },
            };
            for (const auto& c : cases)
                expect (passesPresetStructureCheck (c.text) == c.passes, c.text.substring (0, 40));
        }

        beginTest ("No catalog: the scan builds it under preset_index; a second start loads it with its catalog-only data");
        {
            ScopedTestPresetDirectory dirs ("pm_catalog_fresh");
            const auto env = catalogWritesOn();
            writeTestPresetJson (dirs.services.user.getChildFile ("Bright.sorvelfx"), "Bright");
            writeTestPresetJson (dirs.services.factory.getChildFile ("Warm.sorvelfx"), "Warm");

            const auto catalog = PresetCatalogStore::getCatalogFile();
            expectEquals (catalog.getParentDirectory().getFileName(), juce::String ("preset_index"));
            expect (catalog.isAChildOf (TestPaths::getSandboxRoot()) || catalog.isAChildOf (juce::File (juce::SystemStats::getEnvironmentVariable ("SORVEL_TEST_TMPDIR", {}))),
                    "catalog stays in the sandbox: " + catalog.getFullPathName());
            {
                PresetManager manager (&dirs.services);
                expectEquals (manager.getNumPresets(), 2);
                expect (catalog.existsAsFile());
                expect (manager.setPresetFavorite ("Bright", true).wasOk());
                expect (manager.setPresetCategory ("Bright", "Leads").wasOk());
            } // the store writes once more on destruction

            const auto xml = juce::parseXML (catalog);
            expect (xml != nullptr && xml->hasTagName ("PRESET_CATALOG"));

            PresetManager reloaded (&dirs.services);
            const auto* bright = reloaded.getPresetByName ("Bright");
            expect (bright != nullptr && bright->isFavorite, "the favourite lives only in the catalog");
            expect (bright != nullptr && bright->category == "Leads");
            expect (reloaded.getPresetByName ("Warm") != nullptr, "the factory folder is rescanned");
        }

        beginTest ("A catalog with another root is reported and rebuilt");
        {
            ScopedTestPresetDirectory dirs ("pm_catalog_root");
            const auto env = catalogWritesOn();
            writeTestPresetJson (dirs.services.user.getChildFile ("Bright.sorvelfx"), "Bright");
            const auto catalog = PresetCatalogStore::getCatalogFile();
            catalog.getParentDirectory().createDirectory();
            expect (catalog.replaceWithText ("<?xml version=\"1.0\"?>\n<SOMETHING_ELSE version=\"1.1\"/>\n"));

            PresetLogCapture log;
            PresetManager manager (&dirs.services);
            expectEquals (log.countContaining ("Invalid catalog structure in file: " + catalog.getFullPathName()), 1);
            expectEquals (manager.getNumPresets(), 1);
            const auto xml = juce::parseXML (catalog);
            expect (xml != nullptr && xml->hasTagName ("PRESET_CATALOG"), "rebuilt and overwritten");
        }

        beginTest ("Scan: a 257-level file and a file one byte over 50 MiB are skipped with their own warning, once a minute");
        {
            ScopedTestPresetDirectory dirs ("pm_catalog_hostile");
            const auto user = dirs.services.user;
            writeTestPresetJson (user.getChildFile ("Good.sorvelfx"), "Good");

            const auto deep = user.getChildFile ("Deep.sorvelfx");
            deep.replaceWithText ("{\"metadata\": {\"name\": \"Deep\"}, \"x\": " + juce::String::repeatedString ("[", 256)
                                  + juce::String::repeatedString ("]", 256) + "}");

            // Valid JSON padded to the size limit: exactly the limit is read, one byte more is not.
            const auto padded = [] (const juce::File& file, const juce::String& name, int64_t size)
            {
                const auto head = "{\"metadata\": {\"name\": \"" + name + "\"}}";
                juce::FileOutputStream out (file);
                out.setPosition (0);
                out.truncate();
                out.writeText (head, false, false, nullptr);
                juce::HeapBlock<char> spaces (1 << 20);
                std::memset (spaces.get(), ' ', 1 << 20);
                for (auto remaining = size - head.length(); remaining > 0; remaining -= (1 << 20))
                    out.write (spaces.get(), (size_t) juce::jmin<int64_t> (remaining, 1 << 20));
            };
            const auto atLimit = user.getChildFile ("AtLimit.sorvelfx");
            const auto over = user.getChildFile ("Over.sorvelfx");
            padded (atLimit, "AtLimit", 52428800);
            padded (over, "Over", 52428801);
            expectEquals (over.getSize(), (juce::int64) 52428801);
            user.getChildFile ("Array.sorvelfx").replaceWithText ("[1, 2]");
            user.getChildFile ("NoName.sorvelfx").replaceWithText ("{\"metadata\": {\"name\": \"\"}}");

            PresetLogCapture log;
            PresetManager manager (&dirs.services);
            manager.refreshPresets(); // the same files again within the minute

            juce::StringArray names;
            for (const auto& e : manager.getPresetList())
                names.add (e.name);
            names.sort (false);
            expectEquals (names.joinIntoString (","), juce::String ("AtLimit,Good"));

            expectEquals (log.countContaining ("Skipping structurally-abusive preset file during scan: Deep.sorvelfx"), 1);
            expectEquals (log.countContaining ("Skipping oversize preset file during scan: Over.sorvelfx"), 1);
            expectEquals (log.countContaining ("Skipping invalid preset file during scan: Array.sorvelfx"), 1);
            expectEquals (log.countContaining ("Skipping preset file missing metadata.name during scan: NoName.sorvelfx"), 1);
            atLimit.deleteFile();
            over.deleteFile();
        }

        beginTest ("Scanned records: tag limits, badge clamps, ISO times only");
        {
            ScopedTestPresetDirectory dirs ("pm_catalog_record");
            juce::Array<juce::var> tags;
            for (int i = 0; i < 70; ++i)
                tags.add (i == 0 ? juce::String::repeatedString ("t", 200) : "tag" + juce::String (i));
            juce::NamedValueSet extra;
            extra.set ("tags", tags);
            extra.set ("worstSafety", 9);
            extra.set ("macroCount", -4);
            extra.set ("creationTime", 123456);
            writeTestPresetJson (dirs.services.user.getChildFile ("Tagged.sorvelfx"), "Tagged", extra);

            PresetManager manager (&dirs.services);
            const auto* tagged = manager.getPresetByName ("Tagged");
            expect (tagged != nullptr);
            if (tagged != nullptr)
            {
                expectEquals (tagged->tags.size(), 64);
                expectEquals (tagged->tags[0].length(), 128);
                expectEquals (tagged->worstSafety, 3);
                expectEquals (tagged->macroCount, 0);
                expectEquals (tagged->creation.toMilliseconds(), (juce::int64) 0);
            }
        }

        beginTest ("Legacy catalogs: kept while saving is switched off, merged and removed after a real write");
        {
            ScopedTestPresetDirectory dirs ("pm_catalog_legacy");
            const auto preset = dirs.services.user.getChildFile ("Bright.sorvelfx");
            writeTestPresetJson (preset, "Bright");

            PresetInfo legacyInfo;
            legacyInfo.name = "Bright";
            legacyInfo.filePath = preset.getFullPathName();
            legacyInfo.isFavorite = true;
            legacyInfo.category = "FromLegacy";
            const auto legacy = dirs.services.user.getChildFile ("preset_catalog.xml");
            expect (PresetCatalogStore::createCatalogTree ({ legacyInfo }).createXml()->writeTo (legacy));

            // An app-data catalog exists too (without the favourite): the case that used to delete the legacy files.
            {
                const auto env = catalogWritesOn();
                auto listed = legacyInfo;
                listed.isFavorite = false;
                listed.category = {};
                expect (PresetCatalogStore::saveCatalog (PresetCatalogStore::getCatalogFile(), PresetCatalogStore::createCatalogTree ({ listed })).wasOk());
            }

            {
                const ScopedEnvironment off { { "SORVEL_DISABLE_PRESET_CATALOG", "0" } };
                PresetManager manager (&dirs.services);
                const auto* bright = manager.getPresetByName ("Bright");
                expect (bright != nullptr && bright->isFavorite && bright->category == "FromLegacy", "merged in memory");
            }
            expect (legacy.existsAsFile(), "a skipped save must not cost the legacy catalog");

            {
                const auto env = catalogWritesOn();
                PresetManager manager (&dirs.services);
                expect (! legacy.existsAsFile(), "removed once the catalog was written");
            }
            {
                const auto env = catalogWritesOn();
                PresetManager manager (&dirs.services);
                const auto* bright = manager.getPresetByName ("Bright");
                expect (bright != nullptr && bright->isFavorite, "the favourite survived the migration");
            }
        }
    }
};

static PresetManagerCatalogTests presetManagerCatalogTests;

} // namespace sorvel::tests
