// The single-pass (non-normalised) render through RenderPipelineBuilder::run
// over Input -> Parametric EQ (+6 dB bell at 1 kHz) -> Output: three source
// and output layouts with and without dither, each checked against the
// level the bell must give and the encoding the settings ask for; dither that
// repeats from its seed; and a cancelled render that leaves the prior file
// and nothing else behind.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIPresetFiles.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/AsyncSorvelSubprocess.h"
#include "TestHelpers/RenderLeftovers.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/SorvelNodes/eq/SorvelParametricEQNode.h>
#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/SharedAudioFormatManager.h>
#include <sorvel_engine_bridge/render/RenderPipelineBuilder.h>

#include <cmath>

namespace sorvel::tests::non_normalized_streaming_render
{

namespace
{
    using Settings = SorvelNodes::RenderSettings;

    /** One render layout: the source, and the output the settings ask for. */
    struct NonNormFixture
    {
        const char* name;
        double sourceRate;
        int sourceChannels;
        Settings::SampleRateOption rateChoice;
        Settings::BitDepthOption depthChoice;
        Settings::ChannelCountOption channelChoice;
        double expectedRate;
        int expectedBits;
        bool expectedFloat;
        int expectedChannels;
    };

    constexpr double nonNormSeconds = 2.0;
    constexpr float nonNormAmplitude = 0.3f;

    /** Input -> EQ (band 1 a +6 dB bell at 1 kHz, Q 1) -> Output on channels 1 and 2. */
    std::unique_ptr<TestableSorvelNodeGraph> nonNormEqGraph()
    {
        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        const auto input = graph->addNode ("Input", "TestInput", {});
        const auto eq = graph->addNode ("ParametricEQ", "EQ", {});
        const auto output = graph->addNode ("Output", "TestOutput", {});
        if (auto* node = dynamic_cast<SorvelNodes::SorvelParametricEQNode*> (graph->getNode (eq)))
        {
            node->setBandEnabled (0, true);
            node->setBandType (0, 0);
            node->setBandFrequency (0, 1000.0f);
            node->setBandGain (0, 6.0f);
            node->setBandQ (0, 1.0f);
        }
        for (int ch : { 0, 1 })
        {
            graph->connectNodes (input, ch, eq, ch, -1);
            graph->connectNodes (eq, ch, output, ch, -1);
        }
        graph->setActiveOutputNode (output);
        return graph;
    }

    juce::AudioBuffer<float> nonNormReadAll (const juce::File& file)
    {
        return CLITestHelpers::readAudioFile (file).value_or (juce::AudioBuffer<float>());
    }

    RenderPipelineInputs nonNormInputs (IRenderPipelineGraph& graph, const juce::File& source, const juce::File& destination,
                                        const NonNormFixture& f, bool dither)
    {
        RenderPipelineInputs in;
        in.processingGraph = &graph;
        in.sourceFile = source;
        in.outputFile = destination;
        in.outputDirectory = destination.getParentDirectory();
        in.renderSettings.normalizationType = 0;
        in.renderSettings.sampleRate = f.rateChoice;
        in.renderSettings.bitDepth = f.depthChoice;
        in.renderSettings.channelCount = f.channelChoice;
        in.renderSettings.enableDithering = dither;
        in.renderSettings.ditherSeed = 0xBA7C;
        in.bitsPerSample = f.expectedBits;
        in.outputSampleRate = f.expectedRate;
        in.outputFormat = findAudioFormatForFile ("wav");
        return in;
    }

}

class NonNormalizedStreamingRenderTests : public SorvelUnitTest
{
public:
    NonNormalizedStreamingRenderTests() : SorvelUnitTest ("Non-Normalized Streaming Render", "Integration/RenderLifecycle") {}

    void runTest() override
    {
        folder = createTestTempFileName ("nonnorm", {});
        folder.createDirectory();

        using R = Settings::SampleRateOption;
        using D = Settings::BitDepthOption;
        using C = Settings::ChannelCountOption;
        const NonNormFixture fixtures[] = {
            { "a", 48000.0, 2, R::Rate_48000, D::Depth_24, C::GraphDefined, 48000.0, 24, false, 2 },
            { "b", 48000.0, 2, R::Rate_48000, D::Depth_16, C::Mono, 48000.0, 16, false, 1 },
            { "c", 96000.0, 1, R::Rate_96000, D::Depth_32Float, C::Stereo, 96000.0, 32, true, 2 },
        };
        const char* labels[] = { "stereo 48k 24-bit", "stereo->mono 48k 16-bit", "mono->stereo 96k 32-float" };

        for (bool dither : { false, true })
            for (int i = 0; i < 3; ++i)
            {
                beginTest ("Fixture (" + juce::String (fixtures[i].name) + "): " + labels[i] + (dither ? ", dither seed 0xBA7C" : ", no dither"));
                runFixture (fixtures[i], dither);
            }

        beginTest ("Dither repeats from its seed: two 16-bit renders are bit-identical and differ from the undithered one");
        ditherRepeats (fixtures[1]);

        beginTest ("A cancelled render leaves the prior output intact and no staging file beside it");
        cancelKeepsPrior (fixtures[0]);

        if (CLITestHelpers::isRenderPathConnected())
        {
            for (bool inPlace : { false, true })
            {
                beginTest (inPlace ? "An in-place batch render killed while it writes leaves its source intact; a finished one replaces it"
                                   : "A batch render killed while it writes leaves the prior output intact; a finished one replaces it");
                killKeepsPrior (inPlace);
            }
        }
        else
        {
            markSkipped ("Killed batch renders", "the per-file render path is not connected in this build");
        }

        folder.deleteRecursively();
    }

private:
    juce::File folder;

    juce::File writeSource (const NonNormFixture& f)
    {
        const auto source = folder.getChildFile ("nonnorm_source_" + juce::String (f.name) + ".wav");
        if (! source.existsAsFile())
        {
            juce::AudioBuffer<float> b (f.sourceChannels, (int) (f.sourceRate * nonNormSeconds));
            for (int c = 0; c < b.getNumChannels(); ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (c, i, nonNormAmplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / f.sourceRate));
            expect (writeBufferAsWav (source, b, f.sourceRate, 24), "Source audio file should be written");
        }
        return source;
    }

    RenderPipelineResult render (const NonNormFixture& f, bool dither, const juce::File& destination,
                                 std::function<bool()> shouldCancel = {})
    {
        auto graph = nonNormEqGraph();
        auto in = nonNormInputs (*graph, writeSource (f), destination, f, dither);
        in.shouldCancel = std::move (shouldCancel);
        return RenderPipelineBuilder::run (in);
    }

    void runFixture (const NonNormFixture& f, bool dither)
    {
        const juce::String label = juce::String (dither ? "dither" : "nodither") + "/" + f.name;
        const auto destination = folder.getChildFile ("nonnorm_output_" + label.replace ("/", "_") + ".wav");
        const auto result = render (f, dither, destination);
        expect (result.success, "RenderPipelineBuilder::run() must succeed for non-normalized render (" + label + "): " + result.errorMessage);
        expect (destination.existsAsFile(), "Output file must be written by the render pipeline (" + label + ")");
        if (! result.success || ! destination.existsAsFile())
            return;

        auto reader = createReaderForFile (destination);
        expect (reader != nullptr, "the output reads back");
        if (reader == nullptr)
            return;
        expectEquals ((int) reader->bitsPerSample, f.expectedBits, label + ": bit depth");
        expect (reader->usesFloatingPointData == f.expectedFloat, label + ": integer or float samples");
        expectEquals (reader->sampleRate, f.expectedRate, label + ": sample rate");
        expectEquals ((int) reader->numChannels, f.expectedChannels, label + ": channel layout");
        expectEquals (reader->lengthInSamples, (juce::int64) (f.expectedRate * nonNormSeconds), label + ": length");

        // The +6 dB bell on its own centre: the sine leaves at twice its level,
        // on every written channel, once the filter has settled.
        const auto out = nonNormReadAll (destination);
        const int settled = (int) (0.1 * f.expectedRate);
        const float expectedPeak = nonNormAmplitude * std::pow (10.0f, 6.0f / 20.0f);
        for (int c = 0; c < out.getNumChannels(); ++c)
            expectWithinAbsoluteError (out.getMagnitude (c, settled, out.getNumSamples() - settled), expectedPeak, 0.01f,
                                       label + ": level of channel " + juce::String (c + 1));
        expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), label + ": files left beside the output");
    }

    void ditherRepeats (const NonNormFixture& f)
    {
        const auto first = folder.getChildFile ("nonnorm_dither_1.wav");
        const auto second = folder.getChildFile ("nonnorm_dither_2.wav");
        const auto plain = folder.getChildFile ("nonnorm_plain.wav");
        expect (render (f, true, first).success && render (f, true, second).success && render (f, false, plain).success, "three renders");

        const auto a = nonNormReadAll (first), b = nonNormReadAll (second), p = nonNormReadAll (plain);
        expect (a.getNumSamples() > 0 && a.getNumSamples() == b.getNumSamples() && a.getNumSamples() == p.getNumSamples(), "equal lengths");
        if (a.getNumSamples() == 0 || a.getNumSamples() != b.getNumSamples() || a.getNumSamples() != p.getNumSamples())
            return;

        float sameSeed = 0.0f, againstPlain = 0.0f;
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            sameSeed = juce::jmax (sameSeed, std::abs (a.getSample (0, i) - b.getSample (0, i)));
            againstPlain = juce::jmax (againstPlain, std::abs (a.getSample (0, i) - p.getSample (0, i)));
        }
        expectEquals (sameSeed, 0.0f, "the same seed gives the same dither");
        expectGreaterThan (againstPlain, 0.0f, "dither changes the 16-bit samples");
        expectLessOrEqual (againstPlain, 3.0f / 32768.0f, "dither stays within a few steps of 16 bits");
    }

    void cancelKeepsPrior (const NonNormFixture& f)
    {
        const auto destination = folder.getChildFile ("nonnorm_prior.wav");
        expect (destination.replaceWithText ("prior output"), "the prior file is written");
        int polls = 0;
        const auto result = render (f, false, destination, [&polls] { return ++polls > 3; });
        expect (result.cancelled && ! result.success, "the render reports the cancellation: " + result.errorMessage);
        expectEquals (destination.loadFileAsString(), juce::String ("prior output"), "the prior output is untouched");
        expectEquals (findRenderLeftovers (folder).joinIntoString (", "), juce::String(), "files left beside the output");
    }

    /** Polls every 5 ms until done() holds or timeoutMs pass; done()'s last answer. */
    static bool nonNormPollUntil (int timeoutMs, const std::function<bool()>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return done();
            juce::Thread::sleep (5);
        }
        return true;
    }

    /** The names of the WAV files directly in outputs, sorted. */
    static juce::String nonNormWavNames (const juce::File& outputs)
    {
        juce::StringArray names;
        for (const auto& f : outputs.findChildFiles (juce::File::findFiles, false, "*.wav"))
            names.add (f.getFileName());
        names.sort (false);
        return names.joinIntoString (", ");
    }

    /** A real batch child (gain +1 dB, one thread) is killed with SIGKILL
        once its staging file exists. The destination - a prior output, or
        the source itself in place - keeps its bytes and no other audio file
        appears; a run to the end then replaces it with the whole render. */
    void killKeepsPrior (bool inPlace)
    {
        const auto caseFolder = folder.getChildFile (inPlace ? "kill_in_place" : "kill_prior");
        const auto inputs = caseFolder.getChildFile ("in");
        const auto outputs = inPlace ? inputs : caseFolder.getChildFile ("out");
        constexpr double seconds = 60.0;
        const auto input = CLITestHelpers::createTestWavFile (inputs, "take.wav", 440.0, 0.5f, seconds, 44100.0, 2, 24);
        const auto preset = CLITestHelpers::createGainPreset (caseFolder, 1.0f, "kill_gain.sorvelfx", "same",
                                                              inPlace ? "$filename" : "$filename_gain");
        expect (input.existsAsFile() && preset.existsAsFile(), "the input and the preset are written");
        if (! input.existsAsFile() || ! preset.existsAsFile())
            return;

        const auto destination = inPlace ? input : outputs.getChildFile ("take_gain.wav");
        if (! inPlace)
            expect (outputs.createDirectory().wasOk() && destination.replaceWithText ("prior output"), "the prior output is written");
        juce::MemoryBlock prior;
        destination.loadFileAsData (prior);

        const auto args = CLITestHelpers::buildBatchArguments (input, preset, outputs, { inPlace ? "--in-place" : "--overwrite-outputs" });
        {
            AsyncSorvelSubprocess child;
            expect (child.start (args), "the batch child starts");
            const bool writing = nonNormPollUntil (60000, [&] { return ! findRenderLeftovers (outputs).isEmpty() || ! child.isRunning(); })
                                 && child.isRunning();
            expect (writing, "the child reaches the write of its staging file: " + child.collectOutput());
            if (! writing)
                return;
            expect (child.forceKill(), "the child is killed");
            expect (child.waitForExit (30000) && child.wasKilledBySignal(), "the child ends by the signal");
        }

        juce::MemoryBlock afterKill;
        destination.loadFileAsData (afterKill);
        expect (afterKill == prior, "the destination keeps its bytes after the kill");
        expectEquals (nonNormWavNames (outputs), destination.getFileName(), "no partial audio file beside the destination");

        const auto finished = CLITestHelpers::runSorvel (args, 180000);
        expect (finished.succeeded(), "a run to the end succeeds: " + finished.describeFailure());
        const auto facts = CLITestHelpers::readAudioFileFacts (destination);
        expect (facts.readable && facts.lengthInSamples == (juce::int64) (seconds * 44100.0) && facts.channels == 2,
                "the destination holds the whole render");
        expectEquals (nonNormWavNames (outputs), destination.getFileName(), "no temporary or backup audio file remains");
    }
};

static NonNormalizedStreamingRenderTests nonNormalizedStreamingRenderTests;

} // namespace sorvel::tests::non_normalized_streaming_render
