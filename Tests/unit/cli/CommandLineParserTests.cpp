#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/cli/CommandLineParser.h>
#include <sorvel_core/utils/AppVersion.h>
#include <sorvel_core/utils/AudioFileExtensions.h>

namespace sorvel::tests
{

/** The command-line parser: modes, option forms and values, path arguments,
    user tokens and overrides, hard errors and warnings, and the checks of
    argument combinations. Arguments are handed over as the system delivers
    them, one element per argument. */
class CommandLineParserTests : public SorvelUnitTest
{
public:
    CommandLineParserTests() : SorvelUnitTest ("CommandLineParser", "CLI") {}

    void runTest() override
    {
        ScopedTestFolder launch ("CommandLineParser");
        const auto launchPath = launch.folder.getFullPathName();
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

        // A parser whose launch folder is the suite's own folder.
        auto parseIn = [&] (CommandLineParser& p, const juce::StringArray& args) { return p.parse (args); };
        auto inLaunch = [&] { return CommandLineParser (launchPath, home); };

        beginTest ("Modes: help, tests, batch, GUI with files and the plain start");
        {
            struct Row { juce::StringArray args; CommandLineMode mode; };
            const Row rows[] = {
                { { "Sorvel" }, CommandLineMode::GUIDefault },
                { { "Sorvel", "--help" }, CommandLineMode::Help },
                { { "Sorvel", "-h" }, CommandLineMode::Help },
                { { "Sorvel", "--help", "--batch-process" }, CommandLineMode::Help },
                { { "Sorvel", "--run-tests" }, CommandLineMode::RunTests },
                { { "Sorvel", "--test-dataflow" }, CommandLineMode::RunTests },
                { { "Sorvel", "--batch-process", "--input=fixtures/file.wav" }, CommandLineMode::BatchProcess },
                { { "Sorvel", "--batch" }, CommandLineMode::BatchProcess },
                { { "Sorvel", "--batch=1" }, CommandLineMode::BatchProcess },
                { { "Sorvel", "--auto-play" }, CommandLineMode::GUIWithFiles },
                { { "Sorvel", "--list-override-keys" }, CommandLineMode::ListOverrideKeys },
                { { "--plugin-scanner-subprocess:TOKEN123" }, CommandLineMode::PluginScannerChild },
            };
            for (auto& row : rows)
            {
                auto p = inLaunch();
                const auto r = parseIn (p, row.args);
                const auto what = row.args.joinIntoString (" ");
                expect (r.success, what + ": " + r.errorMessage);
                expectEquals ((int) p.getMode(), (int) row.mode, what);
            }

            auto p = inLaunch();
            p.parse ({ "Sorvel", "--batch=1" });
            expect (p.hasFlag ("batch-process"), "--batch=1 turns on batch-process");
            auto scanner = inLaunch();
            scanner.parse ({ "--plugin-scanner-subprocess:TOKEN123" });
            expectEquals (scanner.getOptionValue ("plugin-scanner-token"), juce::String ("TOKEN123"));
        }

        beginTest ("Batch switches: each argument classified, the last switch of a list wins");
        {
            const std::pair<const char*, int> rows[] = {
                { "--batch-process", 1 }, { "--batch", 1 }, { "--batch-process=true", 1 }, { "--batch-process=1", 1 },
                { "--batch=yes", 1 }, { "--batch-process=on", 1 }, { "--batch-process=false", 2 }, { "--batch-process=0", 2 },
                { "--batch=off", 2 }, { "--input=x.wav", 0 }, { "--batch-process=bogus", 0 }, { "input.wav", 0 }, { "-b", 0 },
            };
            for (auto& [arg, expected] : rows)
                expectEquals (CommandLineParser::classifyBatchProcessToken (arg), expected, arg);

            expect (CommandLineParser::requestsBatchProcess ({ "Sorvel", "--batch-process=true", "--input=x.wav" }));
            expect (! CommandLineParser::requestsBatchProcess ({ "Sorvel", "--batch-process=true", "--batch-process=false" }));
            expect (CommandLineParser::requestsBatchProcess ({ "Sorvel", "--batch" }));
            expect (! CommandLineParser::requestsBatchProcess ({ "Sorvel", "--input=x.wav" }));
        }

        beginTest ("Value options: both forms, aliases, negative numbers and stored forms");
        {
            struct Row { juce::StringArray args; const char* key; const char* stored; };
            const Row rows[] = {
                { { "--normalisation", "peak" }, "normalization", "peak" },
                { { "--format", "WAV" }, "output-format", "wav" },
                { { "--output-format=FLAC" }, "output-format", "flac" },
                { { "--target-loudness", "-16" }, "target-loudness", "-16" },
                { { "--rate", "48000" }, "output-sample-rate", "48000" },
                { { "--output-filename=my take" }, "output-filename", "my take" },
                { { "--filename", "Mixed_Case" }, "output-filename", "Mixed_Case" },
                { { "--channels=STEREO" }, "output-channels", "stereo" },
                { { "--view-mode", "effect-chain" }, "view-mode", "effect-chain" },
                { { "--session-name='Night Take'" }, "session-name", "Night Take" },
                { { "--load-preset", "CatalogPreset" }, "load-preset", "CatalogPreset" },
            };
            for (auto& row : rows)
            {
                auto p = inLaunch();
                const auto r = p.parse (row.args);
                const auto what = row.args.joinIntoString (" | ");
                expect (r.success, what + ": " + r.errorMessage);
                expectEquals (p.getOptionValue (row.key), juce::String (row.stored), what);
            }

            auto p = inLaunch();
            p.parse ({ "--normalisation", "peak", "--output-bit-depth=32float", "--output-sample-rate=same" });
            expectEquals (p.getOutputOptionValue ("normalization"), juce::String ("peak"), "an output option is also an output value");
            expect (p.isOutputBitDepth32Float() && p.isOutputSampleRateSame());

            auto numbers = inLaunch();
            numbers.parse ({ "--output-sample-rate=48000", "--output-bit-depth=24bit", "--target-loudness", "-16" });
            expectEquals (numbers.getOutputSampleRate(), 48000.0);
            expectEquals (numbers.getOutputBitDepth(), 24, "the leading integer of the text");
            expectEquals (numbers.getTargetLoudness(), -16.0);
            expectEquals (numbers.getTailLength(), -1.0, "no tail length given");
        }

        beginTest ("Flags: aliases, boolean values and case");
        {
            auto p = inLaunch();
            auto r = p.parse ({ "--show-progress", "--preserve-original-format", "--disable-plugin-subprocess", "--verbose",
                                "--verbose=off", "--dry-run=", "--fail-fast=maybe" });
            expect (p.hasProgress() && p.hasPreserveFormat() && p.hasDisablePluginSubprocess());
            expect (! p.hasFlag ("verbose"), "=off removes a flag given earlier");
            expect (p.isDryRun(), "an empty value counts as true");
            expect (! p.hasFailFast());
            expectEquals (r.errors.size(), 1);
            expectEquals (r.errors[0], juce::String ("Invalid boolean value for --fail-fast: 'maybe' (expected true/false/1/0/yes/no/on/off)"));

            auto cased = inLaunch();
            auto rc = cased.parse ({ "--Verbose" });
            expect (! cased.hasFlag ("verbose"), "flags match with case");
            expectEquals (rc.errorMessage, juce::String ("Unknown argument: --Verbose"));

            auto fresh = inLaunch();
            fresh.parse ({ "Sorvel" });
            expect (! fresh.hasAutoProcessed() && ! fresh.hasDisablePluginSubprocess() && ! fresh.hasDebugEQTrace());
        }

        beginTest ("Hard errors and warnings keep reading every argument");
        {
            struct Row { juce::StringArray args; const char* error; const char* warning; };
            const Row rows[] = {
                { { "--quality", "0.8" }, "Unknown argument: --quality", "Unknown argument: --quality" },
                { { "--frobnicate" }, "Unknown argument: --frobnicate", "Unknown argument: --frobnicate" },
                { { "-o" }, "Argument -o requires a value", nullptr },
                { { "--input", "--preset", "Name" }, "Argument --input requires a value", nullptr },
                { { "--set-param", "3:gain" }, "--set-param requires format <nodeId>:<paramName>:<value>", nullptr },
                { { "--set-bypass", "0" }, "--set-bypass requires format <nodeId> or <nodeId>:0", nullptr },
                { { "-i" }, nullptr, "Unknown short argument: -i" },
                { { "-x" }, nullptr, "Unknown short argument: -x" },
                { { "--=x" }, "Unknown argument: --=x", "Unknown argument: --=x" },
            };
            for (auto& row : rows)
            {
                auto p = inLaunch();
                const auto r = p.parse (row.args);
                const auto what = row.args.joinIntoString (" | ");
                if (row.error != nullptr)
                {
                    expect (! r.success, what);
                    expectEquals (r.errors.size(), 1, what);
                    expectEquals (r.errors[0], juce::String (row.error), what);
                }
                else
                {
                    expect (r.success, what + ": " + r.errorMessage);
                }
                if (row.warning != nullptr)
                    expect (r.warnings.contains (row.warning), what + ": " + r.warnings.joinIntoString ("; "));
            }

            auto p = inLaunch();
            const auto r = p.parse ({ "--input", "--preset", "Name", "--quality", "0.8" });
            expectEquals (p.getPresetArgument(), juce::String ("Name"), "reading goes on after an error");
            expectEquals (r.errorMessage, juce::String ("Argument --input requires a value\nUnknown argument: --quality"));
        }

        beginTest ("Repeatable lists: set-param, set-bypass, select-files, outputs, audio files");
        {
            auto p = inLaunch();
            const auto r = p.parse ({ "--set-param=5:level:-6.0", "--set-param", "3:name:a:b:c", "--set-bypass=5",
                                      "--set-bypass", "4:0", "--set-bypass=6:off", "--select-files=vocal*.wav",
                                      "--select-files=drum*.wav", "--output", "\"Mix, Dry\",Stems",
                                      "--load-audio=fixtures/a.wav", "b.wav" });
            expect (r.success, r.errorMessage);
            expectEquals ((int) p.getParameterOverrides().size(), 2);
            expectEquals (p.getParameterOverrides()[0].nodeId, 5);
            expectEquals (p.getParameterOverrides()[0].value, juce::String ("-6.0"));
            expectEquals (p.getParameterOverrides()[1].value, juce::String ("a:b:c"), "colons after the second belong to the value");
            expectEquals ((int) p.getBypassOverrides().size(), 3);
            expect (p.getBypassOverrides()[0].bypassed && ! p.getBypassOverrides()[1].bypassed && p.getBypassOverrides()[2].bypassed);
            expectEquals (p.getSelectFilesPatterns().joinIntoString ("|"), juce::String ("vocal*.wav|drum*.wav"));
            expectEquals (p.getOutputs().joinIntoString ("|"), juce::String ("Mix, Dry|Stems"));
            expectEquals (p.getAudioFiles().joinIntoString ("|"),
                          launch.child ("fixtures/a.wav").getFullPathName() + "|" + launch.child ("b.wav").getFullPathName());
        }

        beginTest ("User tokens: one argument with blanks stays whole; names are checked, values made safe");
        {
            auto p = inLaunch();
            auto r = p.parse ({ "--user-token", "engineer=Two Words", "--user-token", "Artist=Jane", "--user-token", "mix=a=b=c",
                                "--project", "\"Big Show\"", "--author=Ann", "--client", "-5" });
            expect (r.success, r.errorMessage);
            expectEquals (p.getUserTokens()["engineer"], juce::String ("Two Words"));
            expectEquals (p.getUserTokens()["artist"], juce::String ("Jane"));
            expectEquals (p.getUserTokens()["mix"], juce::String ("a=b=c"));
            expectEquals (p.getUserTokens()["project"], juce::String ("Big Show"));
            expectEquals (p.getUserTokens()["author"], juce::String ("Ann"));
            expectEquals (p.getUserTokens()["client"], juce::String ("-5"), "a negative number is a value");

            struct Row { juce::StringArray args; const char* error; };
            const Row rows[] = {
                { { "--user-token" }, "--user-token requires a name=value argument" },
                { { "--user-token", "novalue" }, "Expected format: --user-token name=value" },
                { { "--user-token", "=x" }, "--user-token name must not be empty" },
                { { "--user-token", "9lives=x" }, "--user-token name must start with a letter and contain only letters, digits, and underscores: 9lives" },
                { { "--user-token", "my-token=x" }, "--user-token name must start with a letter and contain only letters, digits, and underscores: my-token" },
                { { "--user-token", "filename=x" }, "--user-token name 'filename' is reserved (conflicts with built-in token)" },
                { { "--project", "--verbose" }, "User token --project requires a value" },
            };
            for (auto& row : rows)
            {
                auto q = inLaunch();
                const auto rr = q.parse (row.args);
                expectEquals (rr.errorMessage, juce::String (row.error), row.args.joinIntoString (" | "));
                expectEquals (q.getUserTokens().size(), 0);
            }

            auto unsafe = inLaunch();
            auto ru = unsafe.parse ({ "--user-token", "studio_name=../up", "--show=$(rm)" });
            expect (ru.success, ru.errorMessage);
            expect (! unsafe.getUserTokens()["studio_name"].contains (".."), "a traversal never reaches a file name");
            expect (! unsafe.getUserTokens()["show"].containsAnyOf ("$()"), unsafe.getUserTokens()["show"]);
            expectEquals (ru.warnings.size(), 2);
            expect (ru.warnings[0].startsWith ("--user-token 'studio_name' value sanitized: contains path traversal pattern '..' (was: ../up, now: "),
                    ru.warnings[0]);
        }

        beginTest ("Output overrides: current and legacy forms, canonical keys, format errors");
        {
            auto p = inLaunch();
            auto r = p.parse ({ "--output-override", "Master:format:flac", "--override=Master:custom-metadata:A=1:B",
                                "--output:Stems.rate=48000", "--output-override", "Mix:format:" });
            expect (r.success, r.errorMessage);
            const auto& o = p.getOutputOverrides();
            expectEquals ((int) o.size(), 4);
            expect (o[0].target == "Master" && o[0].key == "output-format" && o[0].value == "flac");
            expectEquals (o[1].value, juce::String ("A=1:B"));
            expect (o[2].target == "Stems" && o[2].key == "output-sample-rate" && o[2].value == "48000");
            expect (o[3].value.isEmpty(), "an empty value is judged later");

            struct Row { const char* arg; const char* error; };
            const Row rows[] = {
                { "--output-override=Master::flac", "Invalid output override format: 'Master::flac'. Expected format: target:key:value" },
                { "--output-override=:format:flac", "Invalid output override format: ':format:flac'. Expected format: target:key:value" },
                { "--output:Master=flac", "Invalid legacy output override format: '--output:Master=flac'. Expected format: --output:target.key=value" },
                { "--output:.format=x", "Invalid legacy output override format: '--output:.format=x'. Expected format: --output:target.key=value" },
                { "--output:Master.=x", "Invalid legacy output override: target and key cannot be empty" },
            };
            for (auto& row : rows)
            {
                auto q = inLaunch();
                expectEquals (q.parse ({ row.arg }).errorMessage, juce::String (row.error), row.arg);
            }

            expect (CommandLineParser::validateOutputOverrideSpec ("Master:format:flac").isValid);
            expect (! CommandLineParser::validateOutputOverrideSpec ("Master:format:").isValid, "stricter than the parser");
            expect (! CommandLineParser::validateOutputOverrideSpec ("").isValid);
        }

        beginTest ("Paths: relative against the launch folder, home expansion, normal form");
        {
            struct Row { const char* raw; juce::String expected; };
            const Row accepted[] = {
                { "sub/a.wav", launchPath + "/sub/a.wav" },
                { "./sub/../b.wav", launchPath + "/b.wav" },
                { "'quoted dir/c.wav'", launchPath + "/quoted dir/c.wav" },
                { "/abs//x/./y.wav", "/abs/x/y.wav" },
                { "/c/audio/file.wav", "/c/audio/file.wav" },
                { "~/Documents/file.wav", home + "/Documents/file.wav" },
                { "plain\\name.wav", launchPath + "/plain\\name.wav" },
            };
            for (auto& row : accepted)
            {
                auto p = inLaunch();
                const auto r = p.parse ({ "--input", row.raw });
                expect (r.success, juce::String (row.raw) + ": " + r.errorMessage);
                expectEquals (p.getInputPath(), row.expected, row.raw);
            }

            const std::pair<const char*, const char*> refused[] = {
                { "~nosuchuser/a.wav", "Named-user path '~nosuchuser/a.wav' is not supported; use '~/' for the current user or an absolute path." },
                { "~/../etc/passwd", "Path traversal is not allowed in tilde-expanded paths: '~/../etc/passwd'." },
                { "~/a..b", "Path traversal is not allowed in tilde-expanded paths: '~/a..b'." },
                { "\"\"", "Path is empty." },
                { "C:\\audio\\x.wav", "Drive path 'C:\\audio\\x.wav' is not supported on Linux; use an absolute path such as '/audio/file.wav'." },
                { "C:relative\\file.wav", "Drive path 'C:relative\\file.wav' is not supported on Linux; use an absolute path such as '/audio/file.wav'." },
                { "\\rooted\\file.wav", "Backslash-rooted path '\\rooted\\file.wav' is not supported on Linux; use an absolute path such as '/audio/file.wav'." },
                { "\\\\server\\share\\f.wav", "UNC path '\\\\server\\share\\f.wav' is not supported on Linux; mount the share and use its absolute path such as '/mnt/share/file.wav'." },
                { "\\\\?\\C:\\x", "Windows device and extended-length namespace paths are not supported: '\\\\?\\C:\\x'." },
                { "//?/C:/x", "Windows device and extended-length namespace paths are not supported: '//?/C:/x'." },
            };
            for (auto& [raw, error] : refused)
            {
                auto p = inLaunch();
                const auto r = p.parse ({ "--output-dir", raw });
                expectEquals (r.errorMessage, juce::String (error), raw);
                expectEquals (p.getOptionValue ("output-dir"), unquoteArgumentText (juce::String (raw)), "the raw value stays");
            }

            // The launch folder is fixed when the parser is made.
            auto p = inLaunch();
            const auto before = juce::File::getCurrentWorkingDirectory();
            juce::File ("/").setAsCurrentWorkingDirectory();
            p.parse ({ "--log-file", "nested/run.log" });
            before.setAsCurrentWorkingDirectory();
            expectEquals (p.getOptionValue ("log-file"), launchPath + "/nested/run.log");
            expect (! launch.child ("nested").exists(), "parsing creates nothing");

            auto byDefault = CommandLineParser();
            byDefault.parse ({ "--render-report=reports/report.json" });
            expectEquals (byDefault.getOptionValue ("render-report"),
                          juce::File::getCurrentWorkingDirectory().getChildFile ("reports/report.json").getFullPathName());
        }

        beginTest ("Path checks, tilde helpers and the two classifiers");
        {
            for (auto* ok : { "/", "/a", "/a/b c/d.wav", "/a\\b" })
                expect (requireNormalizedAbsolutePath (ok).error.isEmpty(), ok);
            for (auto* bad : { "a/b", "/a/../b", "/a/./b", "/a//b", "/a/", " /a", "/a ", "\"/a\"", "C:\\x", "" })
            {
                auto checked = requireNormalizedAbsolutePath (bad);
                expectEquals (checked.error, "Path '" + juce::String (bad) + "' is not a normalized absolute native path.", bad);
                expect (checked.file == juce::File(), "no file from a refused text");
            }

            expectEquals (resolvePathArgument ("x/y", PathFlavour::Posix, "/", "/h").path, juce::String ("/x/y"));
            expectEquals (resolvePathArgument ("C:\\x", PathFlavour::Posix, "/b", "/h").path, juce::String ("/b/C:\\x"),
                          "the plain flavour reads a Windows spelling as a name");
            expectEquals (expandTildePath ("~", PathFlavour::Native, {}).error, juce::String ("Current-user home directory is unavailable."));

            expect (CommandLineParser::expandTilde ("~/Documents/file.wav").startsWith (home));
            expect (CommandLineParser::expandTilde ("~/Documents/file.wav").endsWith ("Documents/file.wav"));
            expectEquals (CommandLineParser::expandTilde ("~/../etc/passwd"), juce::String ("~/../etc/passwd"));
            expectEquals (CommandLineParser::expandTilde ("/absolute/path/to/file.wav"), juce::String ("/absolute/path/to/file.wav"));

            for (auto* path : { "/absolute/path", "~/home/path", "relative/path", "file.sorvel", "preset.JSON", "C:x" })
                expect (looksLikePath (path), path);
            for (auto* name : { "CatalogName", "My.Preset", "Warm Master", "" })
                expect (! looksLikePath (name), name);

            for (auto* identifier : { "AudioUnit:aufx", "Reverb", "vst3://x" })
                expectEquals (classifyPluginIdentifier (identifier), 1, identifier);
            for (auto* file : { "C:\\Plugins\\R.vst3", "R.VST3", "plugins/R", "/usr/lib/vst3/R.vst3" })
                expectEquals (classifyPluginIdentifier (file), 0, file);

            auto scan = inLaunch();
            expect (scan.parse ({ "--scan-plugin=./opaque-plugin" }).success);
            expectEquals (scan.getScanPluginArgument(), launchPath + "/opaque-plugin");
            auto id = inLaunch();
            expect (id.parse ({ "--scan-plugin", "AudioUnit:Effects/aufx,dely,appl" }).success);
            expectEquals (id.getScanPluginArgument(), juce::String ("AudioUnit:Effects/aufx,dely,appl"));
            for (auto* bad : { "C:relative\\Plugin.vst3", "\\current-drive\\Plugin.vst3", "\\\\server", "\\\\?\\C:\\Plugin.vst3" })
            {
                auto q = inLaunch();
                expect (! q.parse ({ "--scan-plugin", bad }).success, bad);
            }
        }

        beginTest ("Positional arguments: audio files are collected, other paths warned about");
        {
            const auto readable = getSupportedAudioExtensionsForTest();
            expect (readable.contains (".wav"), readable.joinIntoString (","));

            auto p = inLaunch();
            const auto r = p.parse ({ "Sorvel", "take one.wav", "-", "notes.txt" });
            expect (r.success, r.errorMessage);
            expectEquals (p.getAudioFiles().joinIntoString ("|"), launch.child ("take one.wav").getFullPathName());
            expect (r.warnings.contains ("Unrecognized positional argument: notes.txt"), r.warnings.joinIntoString ("; "));
            expect (r.warnings.contains ("Unrecognized positional argument: Sorvel"));
            expectEquals ((int) p.getMode(), (int) CommandLineMode::GUIWithFiles);

            auto bad = inLaunch();
            expect (! bad.parse ({ "~bob" }).success, "a positional path follows the path rules");
        }

        beginTest ("Output values: lists, single checks and their messages");
        {
            struct Row { const char* key; const char* value; const char* error; };
            const Row rows[] = {
                { "output-format", "WAV", nullptr },
                { "output-format", "xyz", nullptr },
                { "output-sample-rate", "SAME", nullptr },
                { "output-sample-rate", "46050", "Invalid sample rate: 46050. Supported: 22050, 44100, 48000, 88200, 96000, 192000. Did you mean 44100 Hz?" },
                { "output-sample-rate", "50000", "Invalid sample rate: 50000. Supported: 22050, 44100, 48000, 88200, 96000, 192000. Did you mean 48000 Hz?" },
                { "output-sample-rate", "0", "Sample rate must be positive" },
                { "output-sample-rate", "48k", "Invalid sample-rate value '48k'. Must be 'same' or a numeric sample rate" },
                { "output-bit-depth", " 24 ", nullptr },
                { "output-bit-depth", "32FLOAT", nullptr },
                { "output-bit-depth", "8", "Invalid bit depth token: '8'. Supported: 16, 24, 32, 32float, same" },
                { "normalization", "", nullptr },
                { "normalization", "LUFS", nullptr },
                { "normalization", " peak", "Invalid normalization type: ' peak'. Supported: none, peak, rms, lufs" },
                { "target-loudness", "-60", nullptr },
                { "target-loudness", "-60.5", "Target loudness must be between -60.0 and 0.0 dB. Got: -60.5" },
                { "target-loudness", "3", "Target loudness must be between -60.0 and 0.0 dB. Got: 3.0" },
                { "max-threads", "2.0", "Invalid max-threads value '2.0'. Must be an integer (no decimal point)" },
                { "tail-length", "300", nullptr },
                { "tail-length", "300.5", "Invalid tail-length value: 300.5. Must be between 0 and 300 seconds" },
                { "no-tail", "", nullptr },
                { "preserve-format", "", "Invalid preserve-format value ''. Use true/false or 1/0" },
                { "output-channels", "quad", "Invalid output-channels value: 'quad'. Supported values: mono, stereo, same, graph" },
                { "output-filename", "  ", "Filename template cannot be empty" },
                { "quality", "high", nullptr },
                { "output-quality", "high", nullptr },
                { "Quality", "high", "Unsupported override key 'Quality'. Run Sorvel with --list-override-keys to see all supported keys." },
                { "mp3-bitrate", "100", "Invalid mp3-bitrate value '100'. Supported: 128, 192, 256, 320" },
            };
            const auto formats = getSupportedOutputFormats();
            for (auto& row : rows)
            {
                const auto r = CommandLineParser::validateOutputOptions (row.key, row.value);
                const auto what = juce::String (row.key) + "=" + row.value;
                if (juce::String (row.key) == "output-format")
                {
                    expect (r.isValid == (formats.contains (juce::String (row.value).toLowerCase())), what);
                    continue;
                }
                expect (r.isValid == (row.error == nullptr), what + ": " + r.errorMessage);
                if (row.error != nullptr)
                    expectEquals (r.errorMessage, juce::String (row.error), what);
            }
            expect (formats.contains ("wav"), formats.joinIntoString (","));

            const auto cores = juce::SystemStats::getNumCpus();
            expect (CommandLineParser::validateOutputOptions ("max-threads", juce::String (cores)).isValid);
            expectEquals (CommandLineParser::validateOutputOptions ("max-threads", juce::String (cores + 1)).errorMessage,
                          "Invalid max-threads value: " + juce::String (cores + 1) + ". Must be between 1 and " + juce::String (cores)
                              + " (physical cores on this system)");
            expect (isNumericValue ("-1.5") && ! isNumericValue ("1-") && ! isNumericValue ("1.2.3") && ! isNumericValue ("-"));
        }

        beginTest ("Validation: mode conflicts, batch-only arguments and retired GUI options");
        {
            struct Row { juce::StringArray args; const char* errorPart; };
            const Row rows[] = {
                { { "--batch-process", "--run-tests" }, "Cannot mix --batch-process and --run-tests" },
                { { "--help", "--batch-process", "--run-tests" }, "Cannot mix --batch-process and --run-tests" },
                { { "--batch-process", "--auto-play" }, "Cannot mix batch processing arguments with GUI injection arguments" },
                { { "--batch-process", "--exit-after-render" }, "Cannot mix" },
                { { "--run-tests", "--auto-processed" }, "Cannot mix test runner arguments with GUI injection arguments" },
                { { "--test-filter", "CLI" }, "--test-filter requires --run-tests" },
                { { "--exit-after-render" }, "--exit-after-render requires --auto-render" },
                { { "--set-param", "1:gain:0.5" }, "--set-param is not supported in this build; no render or preset changes were applied" },
                { { "--view-mode", "grid", "--save-preset", "X" }, "--view-mode, --save-preset is not supported in this build" },
                { { "--preserve-format" }, "--preserve-format requires --batch-process" },
                { { "--run-tests", "--fail-fast" }, "--fail-fast requires --batch-process" },
                { { "--run-tests", "--normalization", "peak" }, "--normalization requires --batch-process" },
                { { "--format", "wav" }, "--output-format requires --batch-process" },
                { { "--project", "X" }, "--project requires --batch-process" },
                { { "--author", "TestAuthor" }, "--author requires --batch-process" },
                { { "--plugin-scanner-subprocess:T", "--input", "fixture.wav" }, "--input requires --batch-process" },
                { { "--plugin-scanner-subprocess:T", "--view-mode", "grid" }, "--view-mode" },
                { { "--batch-process", "--preset", "X" }, "Batch processing requires --input argument" },
            };
            for (auto& row : rows)
            {
                auto p = inLaunch();
                const auto parsed = p.parse (row.args);
                const auto what = row.args.joinIntoString (" ");
                expect (parsed.success, what + ": " + parsed.errorMessage);
                const auto v = p.validate();
                expect (! v.isValid, what);
                expect (v.errorMessage.contains (row.errorPart), what + ": " + v.errorMessage);
            }

            for (auto args : { juce::StringArray { "--help", "--preserve-format" }, juce::StringArray { "--help", "--test-filter", "X" },
                               juce::StringArray { "--run-tests", "-t", "CLI" }, juce::StringArray { "Sorvel" } })
            {
                auto p = inLaunch();
                p.parse (args);
                expect (p.validate().isValid, args.joinIntoString (" ") + ": " + p.validate().errorMessage);
            }
        }

        beginTest ("Validation of a batch: input, preset and output folder on disk, nothing created");
        {
            const auto input = launch.child ("in.wav");
            input.replaceWithText ("non-empty fixture");
            const auto empty = launch.child ("empty.wav");
            empty.create();
            const auto odd = launch.child ("in.xyz");
            odd.replaceWithText ("x");
            const auto preset = launch.child ("p.sorvelfx");
            preset.replaceWithText ("{}");
            const auto wrongPreset = launch.child ("p.json");
            wrongPreset.replaceWithText ("{}");
            const auto noAudio = launch.child ("no-audio");
            noAudio.getChildFile ("deep").createDirectory();
            noAudio.getChildFile ("deep/readme.txt").replaceWithText ("x");
            const auto missingOut = launch.child ("one/two/output");

            struct Row { juce::StringArray args; const char* error; };
            const Row rows[] = {
                { { "--input", "in.wav", "--preset", "p.sorvelfx", "--output-dir", "one/two/output" }, nullptr },
                { { "--input", "in.wav", "--preset", "Warm Master" }, nullptr },
                { { "--input", "missing.wav", "--preset", "X" }, "Input path does not exist: " },
                { { "--input", "empty.wav", "--preset", "X" }, "Input file is empty: " },
                { { "--input", "in.xyz", "--preset", "X" }, "XYZ input is not supported by this build. Supported input formats: " },
                { { "--input", "no-audio", "--preset", "X" }, "No audio files found in input directory: " },
                { { "--input", "in.wav", "--preset", "p.json" }, "Preset file must have .sorvelfx extension: " },
                { { "--input", "in.wav", "--preset", "gone.sorvelfx" }, "Preset file does not exist: " },
                { { "--input", "in.wav", "--preset", "X", "--output-dir", "in.wav" }, "Output path exists but is not a directory: " },
                { { "--input", "in.wav", "--preset", "X", "--rate", "46050" }, "Did you mean 44100 Hz?" },
                { { "--input", "in.wav", "--preset", "X", "--override", "M:mp3-bitrate:100" }, "Invalid mp3-bitrate value '100'" },
                { { "--input", "in.wav", "--preset", "X", "--override", "M:frob:1" }, "Unsupported override key 'frob'" },
                { { "--input", "in.wav", "--preset", "X", "--format", "flac", "--bit-depth", "32float" },
                  "FLAC does not support 32-bit float. Use 16-bit or 24-bit, or switch to WAV for 32-bit float." },
            };
            for (auto& row : rows)
            {
                auto p = inLaunch();
                juce::StringArray args { "--batch-process" };
                args.addArray (row.args);
                const auto parsed = p.parse (args);
                const auto what = args.joinIntoString (" ");
                expect (parsed.success, what + ": " + parsed.errorMessage);
                const auto v = p.validate();
                expect (v.isValid == (row.error == nullptr), what + ": " + v.errorMessage);
                if (row.error != nullptr)
                    expect (v.errorMessage.startsWith (row.error) || v.errorMessage.contains (row.error), what + ": " + v.errorMessage);
            }
            expect (! missingOut.getParentDirectory().exists(), "validation creates no output folder");
        }

        beginTest ("The version text is the release's major.minor.patch");
        expectEquals (getVersionString(), juce::String ("1.3.2"));
    }

private:
    static juce::StringArray getSupportedAudioExtensionsForTest() { return buildReadableAudioExtensionList(); }
};

static CommandLineParserTests commandLineParserTests;

} // namespace sorvel::tests
