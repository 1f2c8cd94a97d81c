#include "BatchTestFixtures.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_engine_bridge/batch/RenderOverrides.h>

namespace sorvel::tests
{

/** The options of a batch from a parsed command line, the output target
    rule, output selection over a real graph, and the render overrides. */
class ProcessingOptionsTests : public SorvelUnitTest
{
public:
    ProcessingOptionsTests() : SorvelUnitTest ("Batch Processing Options", "Batch") {}

    ProcessingOptionsResult optionsFor (const juce::StringArray& args)
    {
        CommandLineParser parser (folder->get().getFullPathName(), folder->get().getFullPathName());
        parser.parse (args);
        return createProcessingOptions (parser);
    }

    void runTest() override
    {
        folder = std::make_unique<ScopedTestFolder> ("ProcessingOptions");
        const auto preset = batchfixtures::writeTwoNodePreset (folder->child ("p.sorvelfx"));
        const auto in = folder->child ("in");
        in.createDirectory();
        const auto p = preset.getFullPathName();
        const auto i = in.getFullPathName();
        const auto missing = folder->child ("missing.sorvelfx").getFullPathName();

        beginTest ("Refusals: the first failing step wins, its message exactly");
        {
            struct Row { juce::StringArray args; juce::String message; };
            const std::vector<Row> rows {
                { { "--preset", p }, "Missing required --input argument" },
                { {}, "Missing required --input argument" },
                { { "--input", i }, "Missing required --preset argument" },
                { { "--input", i, "--preset", missing }, "Preset file not found: " + missing },
            };
            for (const auto& row : rows)
            {
                auto r = optionsFor (row.args);
                expect (! r.valid, row.args.joinIntoString (" "));
                expectEquals (r.errorMessage, row.message);
            }
        }

        beginTest ("A missing path-like preset is accepted in a dry run; a plain name stays a catalog name");
        {
            auto dry = optionsFor ({ "--input", i, "--preset", missing, "--dry-run" });
            expect (dry.valid, dry.errorMessage);
            expect (dry.options.dryRun);

            auto named = optionsFor ({ "--input", i, "--preset", "Warm Master" });
            expect (named.valid, named.errorMessage);
            expect (named.options.presetFile == juce::File());
            expectEquals (named.options.presetArgument, juce::String ("Warm Master"));
        }

        beginTest ("Flags, threads and the full-infrastructure switch");
        {
            auto r = optionsFor ({ "--input", i, "--preset", p, "--preserve-format", "--no-preserve-format", "--preserve-spaces",
                                   "--no-preserve-spaces", "--fail-fast", "--max-threads", "0" });
            expect (r.valid, r.errorMessage);
            expectEquals (r.options.renderOverrides["preserve-format"], juce::String ("true"));
            expect (r.options.preserveSpaces.has_value() && ! *r.options.preserveSpaces, "the negative flag wins");
            expect (r.options.failFast);
            expect (r.options.forceFullGraphProcessing, "a command-line batch always uses the full infrastructure");
            expectEquals (r.options.maxThreads, juce::jmin (4, juce::SystemStats::getNumCpus()));
            expect (r.options.presetFile == preset);
            expect (r.options.inputPath == in);

            auto many = optionsFor ({ "--input", i, "--preset", p, "--max-threads", "4096" });
            expectEquals (many.options.maxThreads, juce::SystemStats::getNumCpus(), "lowered to the logical processors");
        }

        beginTest ("Output target matching");
        {
            struct Row { const char* target; uint32_t id; const char* name; bool matches; };
            const Row rows[] = {
                { "ALL", 3, "Main", true }, { "*", 3, "", true }, { "#3", 3, "Main", true }, { "id:0x3", 3, "Main", true },
                { "3", 3, "Main", true }, { "0x03", 3, "x", true }, { "'main'", 3, "Main", true }, { "Out*", 7, "OUTPUT 2", true },
                { "Out?", 7, "Outs", true }, { "4", 3, "Main", false }, { "", 3, "Main", false }, { "3a", 3, "Main", false },
                { "0x", 0, "", false }, { "#", 3, "", false }, { "Mai", 3, "Main", false }, { "id:4", 3, "Main", false },
                { "99999999999", 3, "", false },
            };
            for (const auto& row : rows)
                expect (matchesOutputTarget (row.target, row.id, row.name) == row.matches,
                              juce::String (row.target) + " vs " + juce::String (row.id) + "/" + row.name);
        }

        beginTest ("Output selection over a real graph: ids sorted, unmatched entries reported, '*' never");
        {
            auto graph = presetfixtures::makeTwoNodeGraph();
            const auto outputs = graph->getOutputNodeIds();
            expectEquals (outputs.size(), 1);
            juce::StringArray unmatched;
            auto ids = resolveSelectedOutputNodes ({ "*", "Nope", "#" + juce::String (outputs[0]) }, *graph, unmatched);
            expectEquals ((int) ids.size(), 1);
            expectEquals ((int) ids[0], (int) outputs[0]);
            expectEquals (unmatched.joinIntoString ("|"), juce::String ("Nope"));
        }

        beginTest ("Path template override: a render override or a matching output override");
        {
            BatchProcessingOptions o;
            expect (! o.hasPathTemplateOverride (2, "Out"));
            o.outputOverrides.push_back ({ "Other", "output-path-template", "x" });
            expect (! o.hasPathTemplateOverride (2, "Out"));
            o.outputOverrides.push_back ({ "#2", " Output-Path-Template ", "x" });
            expect (o.hasPathTemplateOverride (2, "Out"));
        }

        beginTest ("Render overrides onto render settings");
        {
            using RS = SorvelNodes::RenderSettings;
            RS s;
            applyRenderOverride (s, " Output-Format ", "FLAC");
            expect (s.fileFormat == RS::FileFormat::FLAC);
            applyRenderOverride (s, "format", "wma");
            expect (s.fileFormat == RS::FileFormat::FLAC, "an unknown format changes nothing");
            applyRenderOverride (s, "output-sample-rate", "48000");
            expect (s.sampleRate == RS::SampleRateOption::Rate_48000);
            applyRenderOverride (s, "sample-rate", "12345");
            expect (s.sampleRate == RS::SampleRateOption::SameAsSource, "an unlisted rate resets to the source's");
            applyRenderOverride (s, "bit-depth", "20");
            expect (s.bitDepth == RS::BitDepthOption::SameAsSource);
            applyRenderOverride (s, "bit-depth", "32f");
            expect (s.bitDepth == RS::BitDepthOption::Depth_32Float);
            applyRenderOverride (s, "preserve-format", "");
            expect (s.preserveOriginalFormat && s.bitDepth == RS::BitDepthOption::SameAsSource);
            applyRenderOverride (s, "dither-seed", "-5");
            expectEquals ((juce::int64) s.ditherSeed, (juce::int64) 0);
            applyRenderOverride (s, "dither-seed", "99999999999");
            expectEquals ((juce::int64) s.ditherSeed, (juce::int64) 4294967295LL);
            applyRenderOverride (s, "tail-length", "2.5");
            expect (s.enableTailRendering && s.tailLengthSeconds == 2.5);
            applyRenderOverride (s, "no-tail", "yes");
            expect (! s.enableTailRendering);
            applyRenderOverride (s, "custom-metadata", "a=1");
            applyRenderOverride (s, "output-custom-metadata", "b=2");
            expectEquals (s.customMetadata, juce::String ("a=1\nb=2"));
            applyRenderOverride (s, "normalization", "lufs");
            expectEquals (s.normalizationType, 3);
            expectEquals (defaultTargetLoudnessFor (3, 0.0f), -14.0f);
            expectEquals (defaultTargetLoudnessFor (1, 0.0f), -1.0f);
            expectEquals (defaultTargetLoudnessFor (0, -7.0f), -7.0f);
        }

        folder.reset();
    }

    std::unique_ptr<ScopedTestFolder> folder;
};

static ProcessingOptionsTests processingOptionsTests;

} // namespace sorvel::tests
