// What a batch writes when the output node asks for another sample rate or
// bit depth than its source has: the length after resampling, the tone that
// survives it, the rejection of aliases when downsampling, the quantisation
// step of 16- and 24-bit files, dither noise on 16-bit output and none on
// 32-bit float, and the dither floor in a silent tail after the whole
// resample, requantise and dither chain. Each case writes a tone file and a
// preset, runs a real batch through the render pipeline and measures the file
// that comes out.

#include "TestHelpers/PresetTestFixtures.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestSignalFiles.h"
#include "Utils/TestEngineManager.h"

#include <sorvel_core/Models/SorvelNodes/output/SorvelOutputNode.h>
#include <sorvel_core/utils/SorvelLogging.h>
#include <sorvel_engine_bridge/batch/HeadlessBatchProcessor.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sorvel::tests::output_format_conversion
{

namespace
{
    using Settings = SorvelNodes::RenderSettings;

    constexpr double formatToneHz = 1000.0;
    constexpr int formatFftOrder = 12;
    constexpr int formatFftSize = 1 << formatFftOrder;
    constexpr double formatStep16 = 1.0 / 32768.0;
    constexpr double formatStep24 = 1.0 / 8388608.0;

    /** The same single-precision tone on both channels: amplitude x sin (n / rate x f x 2 pi). */
    juce::AudioBuffer<float> formatTone (double rate, int toneSamples, int totalSamples, float amplitude)
    {
        juce::AudioBuffer<float> buffer (2, totalSamples);
        buffer.clear();
        for (int i = 0; i < toneSamples; ++i)
        {
            const float v = amplitude * std::sin ((float) i / (float) rate * (float) formatToneHz * juce::MathConstants<float>::twoPi);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        return buffer;
    }

    /** A 32-bit float stereo WAV in folder. */
    juce::File formatWriteInput (const juce::File& folder, const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate)
    {
        const auto file = folder.getChildFile (name);
        writeBufferAsWav (file, buffer, rate, 32);
        return file;
    }

    /** Input -> Output on both channels; the output carries the rate, depth and dither asked for. */
    juce::File formatWritePreset (const juce::File& folder, const juce::String& name, Settings::SampleRateOption rate,
                                  Settings::BitDepthOption depth, bool dither)
    {
        auto graph = presetfixtures::makeGraph();
        const auto input = graph->addNode ("Input", "Input", { 100.0, 200.0 });
        const auto output = graph->addNode ("Output", "Output", { 300.0, 200.0 });
        graph->connectNodes (input, 0, output, 0, -1);
        graph->connectNodes (input, 1, output, 1, -1);
        graph->setActiveOutputNode (output);

        if (auto* node = dynamic_cast<SorvelNodes::SorvelOutputNode*> (graph->getNode (output)))
        {
            auto settings = node->getRenderSettings();
            settings.sampleRate = rate;
            settings.bitDepth = depth;
            settings.fileFormat = Settings::FileFormat::WAV;
            settings.enableDithering = dither;
            node->setRenderSettings (settings);
        }

        const auto file = folder.getChildFile (name);
        PresetSerializer::savePreset (file, graph.get(), presetfixtures::makeInfo ("Test Format Conversion Preset"), false);
        return file;
    }

    /** The whole file as floats; an empty 2-channel buffer when it cannot be read. */
    juce::AudioBuffer<float> formatReadFile (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? wav.createReaderFor (file.createInputStream().release(), true)
                                                                             : nullptr);
        if (reader == nullptr)
            return juce::AudioBuffer<float> (2, 0);
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    /** RMS over every channel of [start, start + count) in dB; minus infinity for an empty range. */
    double formatRmsDb (const juce::AudioBuffer<float>& buffer, int start, int count)
    {
        const int n = buffer.getNumSamples();
        if (buffer.getNumChannels() <= 0 || n <= 0 || count < 0)
            return -std::numeric_limits<double>::infinity();
        const int from = juce::jlimit (0, n, start), to = juce::jmin (n, from + count);
        if (to <= from)
            return -std::numeric_limits<double>::infinity();
        double sum = 0.0;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = from; i < to; ++i)
                sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
        return 20.0 * std::log10 (std::sqrt (sum / ((double) buffer.getNumChannels() * (to - from))) + 1e-10);
    }

    /** The first 2048 magnitudes of a Hann-windowed 4096-point FFT of channel 0's first 4096 samples. */
    std::vector<float> formatSpectrum (const juce::AudioBuffer<float>& buffer)
    {
        if (buffer.getNumChannels() < 1)
            return {};
        std::vector<float> work ((size_t) formatFftSize * 2, 0.0f);
        const int copied = juce::jmin (buffer.getNumSamples(), formatFftSize);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + copied, work.begin());
        if (copied > 1)
        {
            juce::dsp::WindowingFunction<float> window ((size_t) copied, juce::dsp::WindowingFunction<float>::hann, true);
            window.multiplyWithWindowingTable (work.data(), (size_t) copied);
        }
        juce::dsp::FFT fft (formatFftOrder);
        fft.performFrequencyOnlyForwardTransform (work.data());
        return std::vector<float> (work.begin(), work.begin() + formatFftSize / 2);
    }

    double formatPeakFrequency (const std::vector<float>& magnitudes, double rate)
    {
        if (magnitudes.empty())
            return 0.0;
        const auto peak = std::max_element (magnitudes.begin(), magnitudes.end()) - magnitudes.begin();
        return (double) peak * rate / formatFftSize;
    }

    /** The largest magnitude of bins [from, to) in dB; minus infinity when the range is empty or silent. */
    double formatBandPeakDb (const std::vector<float>& magnitudes, int from, int to)
    {
        float peak = 0.0f;
        for (int k = juce::jmax (0, from); k < juce::jmin (to, (int) magnitudes.size()); ++k)
            peak = juce::jmax (peak, magnitudes[(size_t) k]);
        return peak < 1e-20f ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10 ((double) peak);
    }

    /** The smallest gap between neighbouring distinct sample values (|v| > 1e-10) of every channel; 0 with fewer than two. */
    double formatQuantisationStep (const juce::AudioBuffer<float>& buffer)
    {
        std::vector<float> values;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (std::abs (buffer.getSample (ch, i)) > 1e-10f)
                    values.push_back (buffer.getSample (ch, i));
        std::sort (values.begin(), values.end());
        values.erase (std::unique (values.begin(), values.end()), values.end());
        double step = 0.0;
        for (size_t i = 1; i < values.size(); ++i)
        {
            const double gap = (double) values[i] - (double) values[i - 1];
            if (gap > 1e-10 && (step == 0.0 || gap < step))
                step = gap;
        }
        return step;
    }

    bool formatIsBitExactSilence (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (buffer.getSample (ch, i) == 0.0f))
                    return false;
        return true;
    }
}

/** Format conversion and dither as a batch writes them (GUI pass only: the batch needs a live Edit). */
class OutputNodeFormatConversionTests : public SorvelUnitTest
{
public:
    OutputNodeFormatConversionTests() : SorvelUnitTest ("OutputNode Format Conversion & Dithering", "Integration/FormatConversion") {}

    void runTest() override
    {
        if (! isEnvFlagEnabled ("SORVEL_GUI_ONLY"))
        {
            beginTest ("OutputNode Format Conversion (skipped - requires GUI_ONLY mode)");
            logMessage ("Skipping: HeadlessBatchProcessor rendering needs a live Edit.");
            logMessage ("Requires GUI_ONLY mode - audio engine clip operations need a real message thread.\n"
                        "Run with: SORVEL_GUI_ONLY=1 Sorvel --run-tests --gui-only --test-name-exact '" + getName() + "'");
            expect (true, {});
            return;
        }

        using R = Settings::SampleRateOption;
        using D = Settings::BitDepthOption;

        beginTest ("Sample Rate: 48kHz -> 96kHz Upsample");
        {
            logMessage ("Testing 48kHz -> 96kHz upsample...");
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "input_48k.wav", formatTone (48000.0, 96000, 96000, 0.5f), 48000.0);
            expect (input.existsAsFile(), "Input file should exist");
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_96k.sorvelfx", R::Rate_96000, D::Depth_32Float, false));
            logMessage ("Output samples: " + juce::String (out.getNumSamples()));
            expectWithinAbsoluteError (out.getNumSamples(), 192000, 100, "Sample count should match 96kHz");
            expectWithinAbsoluteError (peakFrequency (out, 96000.0), 1000.0, 50.0, "Frequency should be preserved at 1kHz");
        }

        beginTest ("Sample Rate: 96kHz -> 44.1kHz Downsample");
        {
            logMessage ("Testing 96kHz -> 44.1kHz downsample...");
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "input_96k.wav", formatTone (96000.0, 192000, 192000, 0.5f), 96000.0);
            expect (input.existsAsFile(), "Input file should exist");
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_44k.sorvelfx", R::Rate_44100, D::Depth_32Float, false));
            expectWithinAbsoluteError (out.getNumSamples(), 88200, 100, "Sample count should match 44.1kHz");
            expectWithinAbsoluteError (peakFrequency (out, 44100.0), 1000.0, 50.0, "Frequency should be preserved at 1kHz");

            // Bins below 20 kHz against the bins from 22 kHz up (R = 44100).
            const auto magnitudes = formatSpectrum (out);
            const int passEnd = juce::jmin (2048, (int) (formatFftSize * 20000.0 / 44100.0));
            const int stopStart = (int) (formatFftSize * 22000.0 / 44100.0);
            const double pass = formatBandPeakDb (magnitudes, juce::jmin (3, passEnd), passEnd);
            const double stop = stopStart < 2048 ? formatBandPeakDb (magnitudes, stopStart, 2048) : -std::numeric_limits<double>::infinity();
            logMessage ("Signal peak (< 20 kHz): " + juce::String (pass, 1) + " dB");
            logMessage ("Stopband peak (>= 22 kHz): " + juce::String (stop, 1) + " dB");
            logMessage ("Anti-aliasing rejection: " + juce::String (pass - stop, 1) + " dB");
            expect (pass - stop > 60.0, "Anti-aliasing filter should reject stopband content by at least 60 dB below the passband "
                                        "peak (ratio measurement, window-independent)");
        }

        struct DepthCase { const char* name; const char* log; D depth; double step, tolerance; int decimals; const char* message; };
        const DepthCase depthCases[] {
            { "Bit Depth: 32-bit -> 16-bit", "Testing 32-bit -> 16-bit conversion...", D::Depth_16, formatStep16, formatStep16 / 2.0, 8,
              "Quantization step should match 16-bit (1/32768)" },
            { "Bit Depth: 32-bit -> 24-bit", "Testing 32-bit -> 24-bit conversion...", D::Depth_24, formatStep24, formatStep24 * 2.0, 10,
              "Quantization step should match 24-bit (1/8388608)" },
        };
        for (const auto& c : depthCases)
        {
            beginTest (c.name);
            logMessage (c.log);
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "input_32bit.wav", formatTone (48000.0, 96000, 96000, 0.25f), 48000.0);
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_depth.sorvelfx", R::SameAsSource, c.depth, false));
            const double step = formatQuantisationStep (out);
            logMessage ("Quantization step: " + juce::String (step, c.decimals));
            expectWithinAbsoluteError (step, c.step, c.tolerance, c.message);
        }

        const auto silence = formatTone (48000.0, 0, 96000, 0.0f);

        beginTest ("Dithering: Enabled for 16-bit");
        {
            logMessage ("Testing dither ENABLED for 16-bit (batch rendering path)...");
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "silence.wav", silence, 48000.0);
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_16bit_dither.sorvelfx", R::SameAsSource, D::Depth_16, true));
            const double level = formatRmsDb (out, 0, out.getNumSamples());
            logMessage ("Noise floor with dither: " + juce::String (level, 1) + " dB");
            expect (level > -110.0 && level < -90.0, "16-bit dither should produce noise floor around -96dB");
            expect (! formatIsBitExactSilence (out), "Dithered output should NOT be bit-exact silence");
        }

        beginTest ("Dithering: Disabled for 16-bit");
        {
            logMessage ("Testing dither DISABLED for 16-bit...");
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "quiet.wav", formatTone (48000.0, 96000, 96000, 0.001f), 48000.0);
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_16bit_nodither.sorvelfx", R::SameAsSource, D::Depth_16, false));
            logMessage ("Noise floor without dither: " + juce::String (formatRmsDb (out, 0, out.getNumSamples()), 1) + " dB");
            // Without dither a 16-bit file holds only whole steps of 1/32768.
            bool wholeSteps = out.getNumSamples() > 0;
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    wholeSteps = wholeSteps && std::abs (out.getSample (ch, i) * 32768.0f - std::round (out.getSample (ch, i) * 32768.0f)) < 1e-3f;
            expect (wholeSteps, "An undithered 16-bit file should hold whole 16-bit steps only");
        }

        beginTest ("Dithering: CRITICAL - Skipped for 32-bit Float");
        {
            logMessage ("Testing CRITICAL dither skip for 32-bit float...");
            logMessage ("Dither is applied only below 32 bits; a float file keeps the graph's samples as they are.");
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "silence.wav", silence, 48000.0);
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_32float_dither.sorvelfx", R::SameAsSource, D::Depth_32Float, true));
            expect (out.getNumSamples() > 0 && formatIsBitExactSilence (out), "32-bit float should be bit-exact silence (dither skipped)");
            const double level = formatRmsDb (out, 0, out.getNumSamples());
            logMessage ("Noise floor: " + juce::String (level, 1) + " dB");
            expect (level < -140.0 || std::isinf (level), "32-bit float should have no dither noise (validates batch path logic)");
        }

        beginTest ("Pipeline: Resample + Bit Depth + Dither");
        {
            logMessage ("Testing resample + bit depth + dither pipeline...");
            ScopedTestFolder folder ("FormatConversionTests");
            const auto input = formatWriteInput (folder.get(), "input_48k_with_tail.wav", formatTone (48000.0, 72000, 96000, 0.5f), 48000.0);
            const auto out = render (folder, input, formatWritePreset (folder.get(), "preset_44k_16bit_dither.sorvelfx", R::Rate_44100, D::Depth_16, true));
            const int count = out.getNumSamples();
            expectWithinAbsoluteError (count, 88200, 100, "Sample count should match 44.1kHz");

            juce::AudioBuffer<float> tone (out.getNumChannels(), juce::jmin (count, 66150));
            for (int ch = 0; ch < tone.getNumChannels(); ++ch)
                tone.copyFrom (ch, 0, out, ch, 0, tone.getNumSamples());
            expectWithinAbsoluteError (peakFrequency (tone, 44100.0), 1000.0, 50.0, "Frequency should be preserved through pipeline");
            expectWithinAbsoluteError (formatQuantisationStep (out), formatStep16, formatStep16 / 2.0, "Bit depth should be reduced to 16-bit");

            const int start = juce::jmin (count, 68355), length = juce::jmax (0, count - start);
            expect (length > 441, "Output should contain a measurable silent tail");
            const double level = formatRmsDb (out, start, length);
            logMessage ("Tail noise floor: " + juce::String (level, 1) + " dB (measured over " + juce::String (length)
                        + " samples starting at " + juce::String (start) + ")");
            expect (level > -110.0 && level < -80.0, "Dither should produce a measurable noise floor (~-93 dB) in the silent tail");
        }
    }

private:
    static double peakFrequency (const juce::AudioBuffer<float>& buffer, double rate)
    {
        return formatPeakFrequency (formatSpectrum (buffer), rate);
    }

    /** One real batch of input through preset into folder/output; the first WAV it wrote, read whole. */
    juce::AudioBuffer<float> render (const ScopedTestFolder& folder, const juce::File& input, const juce::File& preset)
    {
        expect (preset.existsAsFile(), "Preset file should exist");
        juce::File written;
        {
            auto engine = TestEngineManager::createIsolatedEngine ("FormatConvTest");
            expect (engine != nullptr, "Engine should be created");
            if (engine == nullptr)
                return juce::AudioBuffer<float> (2, 0);

            const auto outputFolder = folder.child ("output");
            outputFolder.createDirectory();
            HeadlessBatchProcessor::ProcessingOptions options;
            options.inputPath = input;
            options.presetFile = preset;
            options.presetArgument = preset.getFullPathName();
            options.outputDirectory = outputFolder;
            options.headlessTestMode = false;
            // The batch renders through the graph even where the environment reads as headless.
            options.forceFullGraphProcessing = true;

            HeadlessBatchProcessor processor (*engine, nullptr, nullptr);
            const auto results = processor.executeProcessing (options);
            expect (results.failedFiles == 0 && results.totalFiles > 0,
                    "Batch processing should succeed: " + results.errors.joinIntoString (" | "));

            const auto files = outputFolder.findChildFiles (juce::File::findFiles, false, "*.wav");
            expect (! files.isEmpty(), "Should have output file");
            if (! files.isEmpty())
                written = files.getFirst();
        }
        expect (written.existsAsFile(), "Output file should exist");
        return formatReadFile (written);
    }
};

static OutputNodeFormatConversionTests outputNodeFormatConversionTests;

} // namespace sorvel::tests::output_format_conversion
