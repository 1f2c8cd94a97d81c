#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/LogLineCapture.h"
#include "NamingTestSettings.h"
#include "Utils/TestPaths.h"

#include <sorvel_core/render/OutputPathLengthCheck.h>
#include <sorvel_core/render/OutputPathResolver.h>
#include <sorvel_core/utils/FileNamingUtility.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/utils/TokenRegistry.h>

#include <optional>

namespace PathTraversalSecurityTests
{

using sorvel::tests::SorvelUnitTest;

/** resolveOutputPath's three outcomes (file, failure with a message, skip
    without one), its folder precedence, preserve-spaces choice, in-place
    consent, containment, and the path budget behind it. */
class OutputPathResolverDirectTests : public SorvelUnitTest
{
public:
    OutputPathResolverDirectTests() : SorvelUnitTest ("OutputPathResolver Direct", "Security") {}

    void setUpTest() override
    {
        // The format manager's one-time set-up must happen before the leak baseline.
        for (auto where : { juce::File::userDocumentsDirectory, juce::File::userMusicDirectory,
                            juce::File::userDesktopDirectory, juce::File::userHomeDirectory })
            juce::File::getSpecialLocation (where);
        sorvel::createReaderForFile (TestPaths::getSandboxRoot().getChildFile ("output_path_codec_prewarm_missing.wav"));
    }

    struct Fixture
    {
        Fixture() : settingsStore (freshDirectory ("_settings")), naming (settingsStore, sorvel::TokenRegistry::shared()) {}

        std::optional<juce::File> resolve (const juce::File& input, uint32_t id)
        {
            return sorvel::resolveOutputPath (naming, record, input, options, id, settings, errorMessage);
        }

        sorvel::tests::NamingTestSettings settingsStore;
        sorvel::FileNamingUtility naming;
        sorvel::ActiveOutputSettings record;
        sorvel::OutputPathOptions options;
        SorvelNodes::RenderSettings settings;
        juce::String errorMessage;
    };

    static juce::File freshDirectory (const juce::String& name)
    {
        auto folder = TestPaths::getSandboxRoot().getChildFile ("OutputPathResolverDirect").getChildFile (name);
        if (folder.exists() || folder.isSymbolicLink())
            folder.deleteRecursively (false);
        folder.createDirectory();
        return folder;
    }

    juce::String resolvedStemFor (std::optional<bool> cliOverride, bool presetPreserveSpaces, uint32_t id, const juce::String& folderName)
    {
        Fixture f;
        f.options.outputDirectory = freshDirectory (folderName);
        f.record.nodeId = id;
        f.record.outputChannels = 2;
        f.options.preserveSpacesOverride = cliOverride;
        f.settings.preserveSpaces = presetPreserveSpaces;
        auto file = f.resolve (freshDirectory (folderName + "_in").getChildFile ("my song.wav"), id);
        expect (file.has_value(), "should resolve (" + folderName + ")");
        return file ? file->getFileNameWithoutExtension() : juce::String();
    }

    void runTest() override
    {
        beginTest ("resolveOutputPath: basic template -> file under outputDir, empty errorMessage");
        {
            Fixture f;
            f.options.outputDirectory = freshDirectory ("ok_basic");
            f.record.nodeId = 42;
            f.record.outputChannels = 2;
            auto file = f.resolve (freshDirectory ("ok_in").getChildFile ("song.wav"), 42);
            expect (file.has_value(), "should resolve a path");
            expect (f.errorMessage.isEmpty(), "success leaves errorMessage empty");
            if (file)
            {
                expect (file->getParentDirectory() == f.options.outputDirectory, "resolved file is under outputDir");
                expectEquals (file->getFileName(), juce::String ("song.wav"));
            }
        }

        beginTest ("resolveOutputPath: rejected regex -> nullopt + propagated errorMessage (FAIL)");
        {
            Fixture f;
            f.options.outputDirectory = freshDirectory ("regex_rejected");
            f.settings.regexPattern = "(a+)+";
            f.settings.regexReplacement = "safe";
            f.settings.useRegex = true;
            auto file = f.resolve (freshDirectory ("regex_rejected_in").getChildFile ("aaaa.wav"), 1);
            expect (! file.has_value(), "a rejected regex must fail output-path resolution");
            expect (f.errorMessage.containsIgnoreCase ("nested quantifiers"),
                    "the resolver must propagate the actionable regex error: " + f.errorMessage);
        }

        beginTest ("resolveOutputPath: '../escape' template -> nullopt + non-empty errorMessage (FAIL)");
        {
            Fixture f;
            f.options.outputDirectory = freshDirectory ("traversal");
            f.settings.filenameTemplate = "../escape/$filename";
            auto file = f.resolve (f.options.outputDirectory.getChildFile ("song.wav"), 1);
            expect (! file.has_value(), "traversal template must be rejected");
            expect (f.errorMessage.startsWith ("Filename template resolves outside --output-dir for input 'song.wav'"), f.errorMessage);
            expect (! f.options.outputDirectory.getSiblingFile ("escape").exists(), "nothing is created outside");
        }

        beginTest ("resolveOutputPath: existing output + no-overwrite -> nullopt + EMPTY errorMessage (SKIP)");
        {
            Fixture f;
            f.options.outputDirectory = freshDirectory ("skip_out");
            const auto input = freshDirectory ("skip_in").getChildFile ("song.wav");
            auto first = f.resolve (input, 1);
            expect (first.has_value(), "first resolve should succeed");
            if (first)
            {
                expect (first->replaceWithText ("kept"), "materialize the output file");
                f.errorMessage = "stale";
                sorvel::tests::LogLineCapture log;
                auto second = f.resolve (input, 1);
                expect (! second.has_value(), "existing output + no-overwrite must skip");
                expect (f.errorMessage.isEmpty(), "SKIP must leave errorMessage EMPTY (sentinel)");
                expectEquals (log.countContaining ("Skipping: output already exists (use --overwrite-outputs to replace): "
                                                   + first->getFullPathName()), 1);
                expectEquals (first->loadFileAsString(), juce::String ("kept"), "the existing output is untouched");

                f.options.overwriteOutputs = true;
                auto third = f.resolve (input, 1);
                expect (third.has_value() && *third == *first, "--overwrite-outputs resolves to the existing output");
            }
        }

        beginTest ("resolveOutputPath: symlink-ancestor escape -> nullopt + non-empty errorMessage (FAIL)");
        {
            Fixture f;
            const auto out = freshDirectory ("symlink_out");
            const auto elsewhere = freshDirectory ("symlink_elsewhere");
            expect (elsewhere.createSymbolicLink (out.getChildFile ("sub"), true), "link fixture");
            f.options.outputDirectory = out;
            f.settings.filenameTemplate = "sub/$filename";
            auto file = f.resolve (TestPaths::getSandboxRoot().getChildFile ("symlink_input.wav"), 1);
            expect (! file.has_value(), "symlink-ancestor escape must be rejected");
            expect (f.errorMessage.containsIgnoreCase ("escape"), "error should mention escaping output-dir: " + f.errorMessage);
            expect (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0, "nothing lands behind the link");
        }

        {
            struct SpacesCase { const char* folder; uint32_t id; std::optional<bool> cli; bool preset; bool keepsSpace; const char* message; };
            const SpacesCase cases[] = {
                { "psp_preset_false", 71, std::nullopt, false, false, "preset preserveSpaces=false with no CLI flag must underscore spaces" },
                { "psp_preset_true", 72, std::nullopt, true, true, "preset preserveSpaces=true with no CLI flag must keep spaces" },
                { "psp_cli_false", 73, false, true, false, "explicit CLI no-preserve must underscore even when the preset would keep spaces" },
                { "psp_cli_true", 74, true, false, true, "explicit CLI preserve must keep spaces even when the preset would underscore" },
            };
            beginTest ("resolveOutputPath: preserve spaces, the command line over the preset");
            for (auto& c : cases)
                expect (resolvedStemFor (c.cli, c.preset, c.id, c.folder).containsChar (' ') == c.keepsSpace, c.message);
        }

        beginTest ("resolveOutputPath: preset overwriteSource=true without --in-place/--overwrite-outputs -> nullopt + non-empty errorMessage (FAIL)");
        {
            Fixture f;
            f.settings.overwriteSource = true;
            const auto input = freshDirectory ("owsrc_refuse").getChildFile ("source.wav");
            input.replaceWithText ("original data");
            auto file = f.resolve (input, 1);
            expect (! file.has_value(), "overwriteSource without consent must be refused, not proceed");
            expect (f.errorMessage.containsIgnoreCase ("--in-place"), "refusal message should point at --in-place as the opt-in: " + f.errorMessage);
            expectEquals (input.loadFileAsString(), juce::String ("original data"), "source file must be UNCHANGED when the overwrite is refused");
        }

        beginTest ("resolveOutputPath: preset overwriteSource=true WITH --in-place resolves to the input's real file");
        {
            Fixture f;
            f.settings.overwriteSource = true;
            f.options.inPlace = true;
            const auto folder = freshDirectory ("owsrc_inplace");
            const auto real = folder.getChildFile ("source.wav");
            real.replaceWithText ("x");
            const auto link = folder.getChildFile ("alias.wav");
            expect (real.createSymbolicLink (link, true), "link fixture");
            for (auto& input : { real, link })
            {
                auto file = f.resolve (input, 1);
                expect (file.has_value() && f.errorMessage.isEmpty(), "overwriteSource WITH --in-place must proceed: " + f.errorMessage);
                if (file)
                    expectEquals (file->getFullPathName(), sorvel::canonicalisePath (real), "resolved path must be the frozen input target");
            }
        }

        beginTest ("resolveOutputPath: an output equal to its input needs --in-place");
        {
            Fixture f;
            const auto folder = freshDirectory ("same_as_input");
            const auto input = folder.getChildFile ("song.wav");
            input.replaceWithText ("original");
            f.options.outputDirectory = folder;
            expect (! f.resolve (input, 1).has_value() && f.errorMessage.startsWith ("Refusing to render: output would overwrite the input"),
                    f.errorMessage);
            f.options.inPlace = true;
            auto file = f.resolve (input, 1);
            expect (file.has_value() && *file == input, f.errorMessage);
        }

        beginTest ("resolveOutputPath: explicit --output-dir overrides preset pathTemplate");
        {
            Fixture f;
            f.options.outputDirectory = freshDirectory ("cli_output_wins");
            f.settings.pathTemplate = freshDirectory ("preset_output_loses").getFullPathName();
            auto file = f.resolve (freshDirectory ("cli_output_wins_input").getChildFile ("song.wav"), 81);
            expect (file.has_value(), "explicit output directory should resolve successfully: " + f.errorMessage);
            if (file)
                expect (file->getParentDirectory() == f.options.outputDirectory, "--output-dir must win over a preset-embedded pathTemplate");
        }

        beginTest ("resolveOutputPath: explicit CLI path-template override beats --output-dir");
        {
            Fixture f;
            f.options.outputDirectory = freshDirectory ("cli_output_base");
            const auto wins = freshDirectory ("scoped_cli_path_wins");
            f.settings.pathTemplate = wins.getFullPathName();
            f.options.pathTemplateOverridesOutputDir = true;
            auto file = f.resolve (freshDirectory ("scoped_cli_path_input").getChildFile ("song.wav"), 82);
            expect (file.has_value(), "explicit CLI path template should resolve successfully: " + f.errorMessage);
            if (file)
                expect (file->getParentDirectory() == wins, "a per-output CLI path-template override must remain more specific than --output-dir");
        }

        beginTest ("resolveOutputPath: a preset's absolute folder is refused unless the settings allow it");
        {
            Fixture f;
            const auto presetFolder = freshDirectory ("preset_absolute").getChildFile ("renders");
            f.settings.pathTemplate = presetFolder.getFullPathName();
            const auto input = freshDirectory ("preset_absolute_in").getChildFile ("song.wav");

            expect (! f.resolve (input, 1).has_value(), "refused by default");
            expectEquals (f.errorMessage, "Validation failed: Preset output folder is an absolute path: '" + f.settings.pathTemplate
                                              + "'; pass --output-dir or a per-output path template, or enable "
                                                "allowAbsolutePresetOutputFolders in the settings");
            expect (! presetFolder.exists(), "a refused folder is not created");

            f.options.allowAbsolutePresetOutputFolders = true;
            auto file = f.resolve (input, 1);
            expect (file.has_value() && file->getParentDirectory() == presetFolder, "the setting lets it through: " + f.errorMessage);
        }

        beginTest ("resolveOutputPath: a dry run names folders without creating them");
        {
            Fixture f;
            f.options.dryRun = true;
            const auto input = freshDirectory ("dry_run_in").getChildFile ("song.wav");
            f.settings.pathTemplate = "renders/$filename";
            auto file = f.resolve (input, 1);
            expect (file.has_value(), f.errorMessage);
            expect (! input.getSiblingFile ("renders").exists(), "the preset's folder is not created");

            f.options.outputDirectory = freshDirectory ("dry_run_out").getChildFile ("fresh");
            file = f.resolve (input, 1);
            expect (file.has_value() && file->getParentDirectory() == f.options.outputDirectory, f.errorMessage);
            expect (! f.options.outputDirectory.exists(), "--output-dir is not created");

            f.options.dryRun = false;
            file = f.resolve (input, 1);
            expect (file.has_value() && f.options.outputDirectory.isDirectory(), "a real run creates it");
        }

        beginTest ("checkPresetOutputFolder: literal root or home folders only, and two ways through");
        {
            struct FolderCase { const char* templ; bool overridden; bool allowed; bool refused; };
            const FolderCase cases[] = {
                { "/srv/out", false, false, true },  { "~/renders", false, false, true }, { "~", false, false, true },
                { "/srv/out", true, false, false },  { "/srv/out", false, true, false },  { "$source/out", false, false, false },
                { "renders/$date", false, false, false }, { "", false, false, false },
            };
            for (auto& c : cases)
                expect (sorvel::checkPresetOutputFolder (c.templ, c.overridden, c.allowed).isNotEmpty() == c.refused, c.templ);
        }

        markSkipped ("resolveOutputPath: blocked POSIX system directory fails without fallback",
                     "No system-directory blocklist: an explicit folder is the user's choice; permissions and containment guard it");

        beginTest ("resolveOutputPath: path budget uses native filesystem units");
        {
            const auto text = juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80"));
            expectEquals (sorvel::OutputPathLimits::measure (text), 4, "Linux path budgets count UTF-8 bytes");
            expect (text.length() < sorvel::OutputPathLimits::measure (text), "the fixture must tell bytes from characters");
        }

        beginTest ("resolveOutputPath: final path reserves room for .part/.lock scratch names");
        {
            const auto root = freshDirectory ("scratch_path_budget");
            auto deep = root;
            const int folderTarget = sorvel::OutputPathLimits::maxPathBytes - 19; // "out.metadata.json" fits, the staging names do not
            for (;;)
            {
                const int count = juce::jmin (folderTarget - deep.getFullPathName().length() - 1, 200);
                if (count < 1)
                    break;
                deep = deep.getChildFile (juce::String::repeatedString ("x", count));
            }
            const auto finalPath = deep.getChildFile ("out.wav").getFullPathName();
            expect (finalPath.length() <= sorvel::OutputPathLimits::maxPathBytes, "Fixture final path itself must fit the limit");
            expect (finalPath.length() + 19 > sorvel::OutputPathLimits::maxPathBytes, "Fixture must overflow only with a staging suffix");

            Fixture f;
            f.options.outputDirectory = deep;
            f.settings.filenameTemplate = "out";
            auto file = f.resolve (freshDirectory ("scratch_path_budget_input").getChildFile ("song.wav"), 85);
            expect (! file.has_value(), "A path with no room for its staging files must be rejected");
            expect (f.errorMessage.containsIgnoreCase ("platform limit"), "The rejection should state the limit: " + f.errorMessage);
            expect (f.errorMessage.containsIgnoreCase ("staging"), "The rejection should identify the derived staging path: " + f.errorMessage);
            expect (! root.getChildFile (juce::String::repeatedString ("x", 200)).exists(), "Path-budget validation must run before any folder is created");
            root.deleteRecursively();
        }

        beginTest ("checkOutputPathLengths: component limits of the derived names, ordinary and in place");
        {
            const auto folder = freshDirectory ("component_budget");
            struct BudgetCase { int stemLength; bool inPlace; const char* failingLabel; };
            const BudgetCase cases[] = {
                { 252, false, "Resolved final output path component" },       // 256 bytes
                { 251, false, "Resolved metadata sidecar path component" },   // 255 bytes fit, the sidecar does not
                { 240, false, "Resolved atomic staging file path component" }, // 244 fits, 258 does not
                { 190, false, nullptr },
                { 190, true, "Resolved streaming staging file path component" }, // the in-place temporary's scratch
                { 170, true, nullptr },
            };
            for (auto& c : cases)
            {
                const auto file = folder.getChildFile (juce::String::repeatedString ("x", c.stemLength) + ".wav");
                juce::String error;
                const bool ok = sorvel::checkOutputPathLengths (file, c.inPlace, error);
                const auto label = juce::String (c.stemLength) + (c.inPlace ? " in place" : "");
                expect (ok == (c.failingLabel == nullptr), label + ": " + error);
                if (c.failingLabel != nullptr)
                    expect (error.startsWith (c.failingLabel) && error.contains ("> 255 bytes"), label + ": " + error);
                expect (! file.exists(), "Budget validation must not create the destination");
            }
        }

        markSkipped ("resolveOutputPath: frozen target is immune to output-root symlink swaps",
                     "A swap between resolution and commit is caught by the atomic writer's folder check, not by the resolver");
    }
};

static OutputPathResolverDirectTests outputPathResolverDirectTests;

} // namespace PathTraversalSecurityTests
