#include "TestHelpers/PresetManagerTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

namespace sorvel::tests
{

using namespace presetmanagerfixtures;

/** Duplicate, import, rename, delete and the read-only and factory-folder protections. */
class PresetManagerCoreOperationsTests : public SorvelUnitTest
{
public:
    PresetManagerCoreOperationsTests() : SorvelUnitTest ("PresetManager Core Operations", "PresetManager") {}

    void runTest() override
    {
        beginTest ("Duplicating twice: \"(Copy)\" then \"(Copy 2)\", LF line ends, writable even from a read-only CR LF source");
        {
            ScopedTestPresetDirectory dirs ("pm_core_duplicate");
            const auto source = dirs.services.user.getChildFile ("Bright.sorvelfx");
            juce::NamedValueSet extra;
            extra.set ("isReadOnly", true);
            writeTestPresetJson (source, "Bright", extra);
            source.replaceWithText (source.loadFileAsString().replace ("\n", "\r\n") + "\r\n");

            PresetManager manager (&dirs.services);
            expect (manager.duplicatePreset ("Bright").wasOk());
            expect (manager.duplicatePreset ("Bright").wasOk());

            struct Expected { const char* name; const char* fileName; };
            for (const auto& e : { Expected { "Bright (Copy)", "Bright__Copy_.sorvelfx" }, Expected { "Bright (Copy 2)", "Bright__Copy_2_.sorvelfx" } })
            {
                const auto* copy = manager.getPresetByName (e.name);
                expect (copy != nullptr, e.name);
                if (copy == nullptr)
                    continue;
                const auto file = juce::File (copy->filePath);
                expectEquals (file.getFileName(), juce::String (e.fileName));
                expect (! copy->isReadOnly);
                expect (presetfixtures::hasNoCarriageReturn (file));
                const auto json = juce::JSON::parse (file);
                expectEquals (json["metadata"]["name"].toString(), juce::String (e.name));
                expect (! (bool) json["metadata"]["isReadOnly"]);
            }
            expect (manager.duplicatePreset ("Default").failed());
            expectEquals (manager.duplicatePreset ("Nothing").getErrorMessage(), juce::String ("Preset 'Nothing' not found."));
        }

        beginTest ("Importing a file whose name is taken gives \"<name> (1)\" and rewrites the copy's name");
        {
            ScopedTestPresetDirectory dirs ("pm_core_import");
            writeTestPresetJson (dirs.services.user.getChildFile ("Bright.sorvelfx"), "Bright");
            const auto outside = dirs.root.getChildFile ("Elsewhere").getChildFile ("Bright.json");
            writeTestPresetJson (outside, "Bright");

            PresetManager manager (&dirs.services);
            expect (manager.importPreset (outside).wasOk());
            const auto* imported = manager.getPresetByName ("Bright (1)");
            expect (imported != nullptr);
            if (imported != nullptr)
            {
                expectEquals (juce::File (imported->filePath).getFileName(), juce::String ("Bright__1_.sorvelfx"));
                expectEquals (juce::JSON::parse (juce::File (imported->filePath))["metadata"]["name"].toString(), juce::String ("Bright (1)"));
            }

            const auto defaultFile = dirs.root.getChildFile ("Default.sorvelfx");
            writeTestPresetJson (defaultFile, "Default");
            expectEquals (manager.importPreset (defaultFile).getErrorMessage(),
                          juce::String ("Cannot import a preset named 'Default'. Please rename the file before importing."));
        }

        beginTest ("Nothing is written into the factory folder");
        {
            ScopedTestPresetDirectory dirs ("pm_core_factory");
            PresetManager manager (&dirs.services);
            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto target = dirs.services.factory.getChildFile ("Mine.sorvelfx");
            const auto r = manager.saveCompletePresetToFile (target, "Mine", "", graph.get(), nullptr);
            expectEquals (r.getErrorMessage(), juce::String ("Cannot save into the factory presets folder. Choose another location."));
            expect (! target.exists());
            expect (manager.writePresetJson (target, juce::JSON::parse ("{\"a\": 1}")).failed());
            expect (! target.exists());

            // The same save into the user folder writes the file and lists it.
            const auto userTarget = dirs.services.user.getChildFile ("Mine.sorvelfx");
            expect (manager.saveCompletePresetToFile (userTarget, "Mine", "", graph.get(), nullptr).wasOk());
            expect (userTarget.existsAsFile());
            expect (manager.getPresetByPath (userTarget) != nullptr);
        }

        beginTest ("A read-only preset refuses edits but takes the favourite flag");
        {
            ScopedTestPresetDirectory dirs ("pm_core_readonly");
            juce::NamedValueSet extra;
            extra.set ("isReadOnly", true);
            const auto file = dirs.services.user.getChildFile ("Locked.sorvelfx");
            writeTestPresetJson (file, "Locked", extra);

            PresetManager manager (&dirs.services);
            const juce::String modify ("Cannot modify a read-only preset.");
            expectEquals (manager.setPresetCategory ("Locked", "Pads").getErrorMessage(), modify);
            expectEquals (manager.setPresetAuthor ("Locked", "Me").getErrorMessage(), modify);
            expectEquals (manager.setPresetTagsAtPath (file, { "x" }).getErrorMessage(), modify);
            expectEquals (manager.renamePreset ("Locked", "Open").getErrorMessage(), modify);
            expectEquals (manager.deletePreset ("Locked").getErrorMessage(), juce::String ("Cannot delete a read-only preset."));
            expect (manager.setPresetFavorite ("Locked", true).wasOk());
            expect (manager.setPresetFavoriteAtPath (file, false).wasOk());
            expect (file.existsAsFile());
            expectEquals (manager.setPresetCategory ("Default", "Pads").getErrorMessage(), juce::String ("Cannot modify the Default preset."));
        }

        beginTest ("Rename moves the file within its folder; a foreign file at the target is left alone");
        {
            ScopedTestPresetDirectory dirs ("pm_core_rename");
            writeTestPresetJson (dirs.services.user.getChildFile ("Old.sorvelfx"), "Old");
            const auto foreign = dirs.services.user.getChildFile ("Taken.sorvelfx");
            foreign.replaceWithText ("not a listed preset");

            PresetManager manager (&dirs.services);
            expect (manager.renamePreset ("Old", "New").wasOk());
            expect (dirs.services.user.getChildFile ("New.sorvelfx").existsAsFile());
            expect (! dirs.services.user.getChildFile ("Old.sorvelfx").exists());

            const auto refused = manager.renamePreset ("New", "Taken");
            expectEquals (refused.getErrorMessage(),
                          juce::String ("Cannot rename to 'Taken': the target file 'Taken.sorvelfx' already belongs to another preset."));
            expectEquals (foreign.loadFileAsString(), juce::String ("not a listed preset"));

            const auto atPath = manager.renamePresetAtPath (dirs.services.user.getChildFile ("New.sorvelfx"), "Newer");
            expect (atPath.result.wasOk());
            expectEquals (atPath.file.getFileName(), juce::String ("Newer.sorvelfx"));
        }

        beginTest ("Delete removes file and entry; a file already gone still removes the entry");
        {
            ScopedTestPresetDirectory dirs ("pm_core_delete");
            const auto a = dirs.services.user.getChildFile ("A.sorvelfx");
            const auto b = dirs.services.user.getChildFile ("B.sorvelfx");
            writeTestPresetJson (a, "A");
            writeTestPresetJson (b, "B");

            PresetManager manager (&dirs.services);
            expect (manager.deletePreset ("A").wasOk());
            expect (! a.exists());
            b.deleteFile();
            expect (manager.deletePresetByPath (b).wasOk());
            expectEquals (manager.getNumPresets(), 0);
            expectEquals (manager.deletePreset ("Default").getErrorMessage(), juce::String ("Cannot delete the Default preset."));
        }
    }
};

static PresetManagerCoreOperationsTests presetManagerCoreOperationsTests;

} // namespace sorvel::tests
