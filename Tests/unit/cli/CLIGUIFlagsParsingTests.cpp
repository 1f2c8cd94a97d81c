#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/cli/CommandLineParser.h>

namespace sorvel::tests
{

/** The options that drive the window from the command line: relative paths
    are stored absolute already at parse time, the automation flags survive,
    nothing is created, and batch and window controls refuse each other. */
class CLIGUIFlagsParsingTests : public SorvelUnitTest
{
public:
    CLIGUIFlagsParsingTests() : SorvelUnitTest ("CLI GUI Flags Parsing", "CLI") {}

    void runTest() override
    {
        ScopedTestFolder scratch ("CLIGUIFlagsParsing");
        const auto cwd = juce::File::getCurrentWorkingDirectory();

        beginTest ("Relative GUI audio and preset paths resolve from the launch directory");
        {
            const auto audio = scratch.child ("gui_cli_relative_audio.wav");
            const auto preset = scratch.child ("gui_cli_relative_preset.sorvelfx");
            expect (audio.replaceWithText ("audio fixture"), "Audio fixture should be created");
            expect (preset.replaceWithText ("{}"), "Preset fixture should be created");

            const auto audioRelative = audio.getRelativePathFrom (cwd);
            const auto presetRelative = preset.getRelativePathFrom (cwd);
            expect (! juce::File::isAbsolutePath (audioRelative), "Audio spelling must be relative");
            expect (! juce::File::isAbsolutePath (presetRelative), "Preset spelling must be relative");

            CommandLineParser parser;
            const auto r = parser.parse ({ "--load-audio", audioRelative, "--load-preset", presetRelative, "--auto-play" });
            expect (r.success, "Relative GUI arguments should parse: " + r.errorMessage);
            expect (parser.validate().isValid, "Relative GUI arguments should validate: " + parser.validate().errorMessage);
            expect (parser.hasFlag ("auto-play"), "--auto-play should be retained");
            expectEquals (parser.getAudioFiles().size(), 1, "Exactly one GUI audio path should be retained");
            if (! parser.getAudioFiles().isEmpty())
                expectEquals (parser.getAudioFiles()[0], audio.getFullPathName(), "Stored GUI audio must already be native and absolute");
            expectEquals (parser.getOptionValue ("load-preset"), preset.getFullPathName(), "Stored GUI preset must already be native and absolute");
        }

        beginTest ("GUI auto-render controls and relative output directory are preserved");
        {
            const auto output = scratch.child ("gui_cli_relative_output_" + juce::Uuid().toString());
            CommandLineParser parser;
            const auto r = parser.parse ({ "--auto-render", "--auto-processed", "--exit-after-render", "--output-dir",
                                           output.getRelativePathFrom (cwd) });
            expect (r.success, "GUI render controls should parse: " + r.errorMessage);
            expect (parser.validate().isValid, "Implemented GUI render controls should validate");
            expect (parser.hasFlag ("auto-render"), "--auto-render should be retained");
            expect (parser.hasFlag ("auto-processed"), "--auto-processed should be retained");
            expect (parser.hasFlag ("exit-after-render"), "--exit-after-render should be retained");
            expectEquals (parser.getOptionValue ("output-dir"), output.getFullPathName(), "Stored GUI output path must already be native and absolute");
            expect (! output.exists(), "Parsing and validation must not create GUI output paths");
        }

        beginTest ("Batch and GUI execution controls cannot be mixed");
        {
            CommandLineParser parser;
            expect (parser.parse ({ "--batch-process", "--input", "input.wav", "--preset", "Preset", "--auto-render" }).success,
                    "Conflicting modes should parse before semantic validation");
            const auto v = parser.validate();
            expect (! v.isValid, "Batch and GUI controls must be rejected together");
            expect (v.errorMessage.containsIgnoreCase ("Cannot mix"), "Mode conflict should have an actionable diagnostic");
        }
    }
};

static CLIGUIFlagsParsingTests cliGuiFlagsParsingTests;

} // namespace sorvel::tests
