// One source file through one output of a render graph into one file: the
// samples, the lengths with and without rate conversion, cancellation that
// leaves nothing behind, the source-loudness analysis that feeds the nodes
// needing it, the input checks, and the telemetry record a render leaves.

#include "TestHelpers/ScopedEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelNormalizationNode.h>
#include <sorvel_engine_bridge/render/RenderPipelineBuilder.h>
#include <sorvel_engine_bridge/render/StreamingLoudnessAnalysis.h>

#include <atomic>
#include <cmath>
#include <regex>

namespace sorvel::tests::render_pipeline_builder
{

namespace
{
    std::unique_ptr<TestableSorvelNodeGraph> pipelineInputToOutputGraph()
    {
        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        const auto input = graph->addNode ("Input", {});
        const auto output = graph->addNode ("Output", {});
        graph->connectNodes (input, 0, output, 0);
        return graph;
    }

    /** A stereo signal that is not the same on both channels, so a swap or a fold shows. */
    juce::AudioBuffer<float> pipelineTestSignal (int channels, int frames, double rate)
    {
        juce::AudioBuffer<float> b (channels, frames);
        juce::Random random (4242);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                b.setSample (c, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 * (c + 1)) * i / rate)
                                   + 0.05f * (random.nextFloat() - 0.5f));
        return b;
    }

    RenderPipelineInputs pipelineInputs (IRenderPipelineGraph& graph, const juce::File& source, const juce::File& destination)
    {
        RenderPipelineInputs in;
        in.processingGraph = &graph;
        in.sourceFile = source;
        in.outputFile = destination;
        in.outputDirectory = destination.getParentDirectory();
        in.renderSettings.enableDithering = false;
        in.renderSettings.bitDepth = SorvelNodes::RenderSettings::BitDepthOption::Depth_32Float;
        in.bitsPerSample = 32;
        in.outputFormat = findAudioFormatForFile ("wav");
        return in;
    }

    std::unique_ptr<juce::AudioFormatReader> pipelineOpen (const juce::File& f) { return createReaderForFile (f); }

    /** Files in the folder whose names carry a staging or scratch marker. */
    int pipelineLeftovers (const juce::File& folder)
    {
        int count = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (f.getFileName().contains (".part-") || f.getFileName().contains (".rtmp-"))
                ++count;
        return count;
    }
}

class RenderPipelineBuilderTests : public SorvelUnitTest
{
public:
    RenderPipelineBuilderTests() : SorvelUnitTest ("RenderPipelineBuilder", "Models/RenderPipelineBuilder") {}

    void runTest() override
    {
        const auto folder = createTestTempFileName ("rplb", {});
        folder.createDirectory();

        beginTest ("One second of stereo through Input -> Output comes out sample for sample, with one telemetry record");
        {
            const auto source = folder.getChildFile ("rplb_basic_input.wav");
            const auto input = pipelineTestSignal (2, 44100, 44100.0);
            expect (writeBufferAsWav (source, input, 44100.0, 32));
            const auto records = folder.getChildFile ("tel.jsonl");
            records.deleteFile();
            ScopedEnvironment env ({ { "SORVEL_RENDER_TELEMETRY", records.getFullPathName().toRawUTF8() } });

            auto graph = pipelineInputToOutputGraph();
            const auto destination = folder.getChildFile ("rplb_basic_output.wav");
            const auto result = RenderPipelineBuilder::run (pipelineInputs (*graph, source, destination));
            expect (result.success, "render failed: " + result.errorMessage);
            expectEquals (result.samplesWritten, (juce::int64) 44100);

            auto reader = pipelineOpen (destination);
            expect (reader != nullptr, "output not readable");
            if (reader != nullptr)
            {
                expectEquals ((int) reader->lengthInSamples, 44100);
                expectEquals ((int) reader->numChannels, 2);
                expectWithinAbsoluteError (reader->sampleRate, 44100.0, 0.5);
                juce::AudioBuffer<float> out (2, 44100);
                reader->read (&out, 0, 44100, 0, true, true);
                float worst = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 44100; ++i)
                        worst = std::max (worst, std::abs (out.getSample (c, i) - input.getSample (c, i)));
                expectLessOrEqual (worst, 1.0e-6f, "largest sample difference");
            }
            expectEquals (pipelineLeftovers (folder), 0, "staging files left behind");

            juce::StringArray lines;
            lines.addLines (records.loadFileAsString());
            lines.removeEmptyStrings();
            expectEquals (lines.size(), 1, "one record per render");
            const std::regex hex32 ("^[0-9a-f]{32}$");
            for (const auto& line : lines)
            {
                const auto record = juce::JSON::parse (line);
                expect (record.isObject(), "not a JSON object: " + line);
                expect (std::regex_match (record["renderId"].toString().toStdString(), hex32), "renderId: " + line);
                expect (record["source"]["path"].toString().startsWith ("hash:"), "source path not redacted: " + line);
                expect (! line.contains (source.getFullPathName()), "the full source path leaked into the record");
                expect ((bool) record["success"]);
            }
        }

        beginTest ("A 48 kHz source rendered at 44100 Hz gives 44100 frames per second of input, within one block");
        {
            const auto source = folder.getChildFile ("rplb_rate_input.wav");
            expect (writeBufferAsWav (source, pipelineTestSignal (2, 48000, 48000.0), 48000.0, 24));
            auto graph = pipelineInputToOutputGraph();
            const auto destination = folder.getChildFile ("rplb_rate_output.wav");
            auto in = pipelineInputs (*graph, source, destination);
            in.outputSampleRate = 44100.0;
            const auto result = RenderPipelineBuilder::run (in);
            expect (result.success, "render failed: " + result.errorMessage);
            auto reader = pipelineOpen (destination);
            expect (reader != nullptr);
            if (reader != nullptr)
            {
                expectWithinAbsoluteError (reader->sampleRate, 44100.0, 0.5);
                expect (std::abs ((double) reader->lengthInSamples - 44100.0) <= 512.0,
                        "length " + juce::String (reader->lengthInSamples));
                // The converted sine keeps its level (no gaps, no doubled blocks).
                juce::AudioBuffer<float> out (1, (int) reader->lengthInSamples);
                reader->read (&out, 0, out.getNumSamples(), 0, true, false);
                expectWithinAbsoluteError (out.getRMSLevel (0, 4410, 35280), 0.4f / std::sqrt (2.0f), 0.01f);
            }
        }

        beginTest ("Cancelled half-way through a long file: Cancelled, nothing at the destination, no staging file");
        {
            const auto source = folder.getChildFile ("rplb_cancel_input.wav");
            expect (writeBufferAsWav (source, pipelineTestSignal (1, 44100 * 20, 44100.0), 44100.0, 16));
            auto graph = pipelineInputToOutputGraph();
            const auto destination = folder.getChildFile ("rplb_cancel_output.wav");
            auto in = pipelineInputs (*graph, source, destination);
            std::atomic<int> polls { 0 };
            const int half = (44100 * 20 / 512) / 2;
            in.shouldCancel = [&polls, half] { return polls.fetch_add (1) >= half; };
            std::atomic<bool> sawWork { false };
            in.onProgress = [&sawWork] (float p) { if (p > 0.25f) sawWork = true; };
            const auto result = RenderPipelineBuilder::run (in);
            expect (result.cancelled && ! result.success);
            expectEquals (result.errorMessage, juce::String ("Cancelled"));
            expect (sawWork.load(), "the render stopped before it had done any work");
            expect (! destination.exists(), "a cancelled render left a file at the destination");
            expectEquals (pipelineLeftovers (folder), 0, "a cancelled render left staging or scratch files");
        }

        beginTest ("A normalisation node gets the source's loudness from the streaming analysis and brings the output to its target");
        {
            const auto source = folder.getChildFile ("rplb_loudness_input.wav");
            // A stereo 1 kHz sine of peak 0.1 reads -20 LUFS; the node's -26 target asks for -6 dB.
            juce::AudioBuffer<float> sine (2, 44100 * 4);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < sine.getNumSamples(); ++i)
                    sine.setSample (c, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0));
            expect (writeBufferAsWav (source, sine, 44100.0, 32));

            auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
            const auto inputNode = graph->addNode ("Input", {});
            const auto normNode = graph->addNode ("Normalization", {});
            const auto outputNode = graph->addNode ("Output", {});
            graph->connectNodes (inputNode, 0, normNode, 0);
            graph->connectNodes (normNode, 0, outputNode, 0);
            auto* node = dynamic_cast<SorvelNodes::SorvelNormalizationNode*> (graph->getNode (normNode));
            expect (node != nullptr, "no normalisation node");
            if (node != nullptr)
            {
                auto wanted = node->getNormalizationSettings();
                wanted.type = 3;
                wanted.target = -26.0f;
                node->setNormalizationSettings (wanted);
                expect (graph->anyNodeNeedsSourceLoudness());

                const auto destination = folder.getChildFile ("rplb_loudness_output.wav");
                const auto result = RenderPipelineBuilder::run (pipelineInputs (*graph, source, destination));
                expect (result.success, "render failed: " + result.errorMessage);
                expectWithinAbsoluteError (node->getNormalizationSettings().sourceLoudness, -20.0f, 0.2f);
                auto reader = pipelineOpen (destination);
                expect (reader != nullptr);
                if (reader != nullptr)
                {
                    juce::AudioBuffer<float> out (2, (int) reader->lengthInSamples);
                    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
                    const auto tail = out.getNumSamples() / 2;
                    expectWithinAbsoluteError (out.getMagnitude (tail, out.getNumSamples() - tail), 0.1f * std::pow (10.0f, -6.0f / 20.0f), 0.005f);
                }
            }
        }

        beginTest ("The streaming analysis: peak and RMS of a full-scale square, blocks of 8192, a cancellation before the first block");
        {
            const auto source = folder.getChildFile ("rplb_square.wav");
            juce::AudioBuffer<float> square (2, 8193);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < square.getNumSamples(); ++i)
                    square.setSample (c, i, (i / 50) % 2 == 0 ? 1.0f : -1.0f);
            expect (writeBufferAsWav (source, square, 48000.0, 32));
            auto reader = pipelineOpen (source);
            expect (reader != nullptr);
            if (reader != nullptr)
            {
                int polls = 0;
                const auto measured = analyzeLoudnessStreaming (*reader, 2, 48000.0, reader->lengthInSamples, "test", [&polls] { ++polls; return false; });
                expect (! measured.cancelled);
                expectWithinAbsoluteError (measured.peak, 1.0f, 1.0e-6f);
                expectWithinAbsoluteError (measured.rms, 1.0f, 1.0e-6f);
                expectEquals (polls, 2, "8193 samples are two blocks");

                const auto stopped = analyzeLoudnessStreaming (*reader, 2, 48000.0, reader->lengthInSamples, "test", [] { return true; });
                expect (stopped.cancelled);
                expectEquals (stopped.peak, 0.0f);
                expectEquals (stopped.integratedLufs, -70.0f);
            }
        }

        beginTest ("Input checks refuse before anything is opened");
        {
            auto graph = pipelineInputToOutputGraph();
            const auto source = folder.getChildFile ("rplb_basic_input.wav");
            struct Case { const char* name; std::function<void (RenderPipelineInputs&)> change; const char* expected; };
            const Case cases[] = {
                { "no graph", [] (RenderPipelineInputs& in) { in.processingGraph = nullptr; }, "RenderPipelineBuilder: processingGraph is null" },
                { "missing source", [&] (RenderPipelineInputs& in) { in.sourceFile = folder.getChildFile ("absent.wav"); },
                  "RenderPipelineBuilder: source file does not exist: " },
                { "no format", [] (RenderPipelineInputs& in) { in.outputFormat = nullptr; }, "RenderPipelineBuilder: outputFormat is null" },
                { "float AIFF", [] (RenderPipelineInputs& in) { in.renderSettings.fileFormat = SorvelNodes::RenderSettings::FileFormat::AIFF; },
                  "AIFF does not support 32-bit float." },
                { "float FLAC", [] (RenderPipelineInputs& in) { in.renderSettings.fileFormat = SorvelNodes::RenderSettings::FileFormat::FLAC; },
                  "FLAC does not support 32-bit float." },
            };
            for (const auto& c : cases)
            {
                auto in = pipelineInputs (*graph, source, folder.getChildFile ("rplb_refused.wav"));
                c.change (in);
                const auto result = RenderPipelineBuilder::run (in);
                expect (! result.success, c.name);
                expect (result.errorMessage.startsWith (c.expected), juce::String (c.name) + ": " + result.errorMessage);
            }
            expect (! folder.getChildFile ("rplb_refused.wav").exists());
        }

        folder.deleteRecursively();
    }
};

static RenderPipelineBuilderTests renderPipelineBuilderTests;

} // namespace sorvel::tests::render_pipeline_builder
