// The parametric equaliser through the real executable in batch mode:
// three-band presets rendered over tones and a three-tone file, measured by
// RMS and by the level at single frequencies of the written WAV files.

#include "CLI/CLIAudioFiles.h"
#include "CLI/CLIAudioMeasures.h"
#include "CLI/CLIEffectPresetFiles.h"
#include "CLI/CLINodeRenderCases.h"
#include "CLI/CLISubprocess.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <cmath>

namespace sorvel::tests
{

class ParametricEQNodeCLITests : public SorvelUnitTest
{
public:
    ParametricEQNodeCLITests() : SorvelUnitTest ("Parametric EQ Node CLI Tests", "Integration/CLI") {}

    void runTest() override
    {
        if (! CLITestHelpers::renderPathConnectedOrSkip (*this, "Parametric EQ renders"))
            return;

        for (const auto& c : cases())
            runCase (c);
    }

private:
    enum Type { bell = 0, lowShelf = 1, highShelf = 2, lowPass = 3, highPass = 4, notch = 5 };

    struct Band { float frequency, gain; int type; };

    /** Levels of one render: RMS and the three tones' magnitudes, input and output. */
    struct Levels
    {
        float rmsIn = 0, rmsOut = 0;
        float in100 = 0, in1k = 0, in10k = 0;
        float out100 = 0, out1k = 0, out10k = 0;
        juce::File output;

        float rmsChange() const { return rmsOut - rmsIn; }
    };

    struct Case
    {
        const char* test;
        const char* folder;
        float toneHz;         ///< 0: the three-tone input
        float toneDb;
        const char* presetName;
        bool typed;
        Band bands[3];
        const char* renderMessage;
        std::function<void (juce::UnitTest&, const Levels&)> check;
    };

    static juce::String f (float v, int decimals) { return juce::String (v, decimals); }

    static std::vector<Case> cases()
    {
        const char* ok = "Parametric EQ CLI render should succeed and produce output";
        return {
            { "Parametric EQ boost at 1kHz increases magnitude", "ParamEQBoost", 1000, -12, "eq_boost_1k.sorvelfx", false,
              { { 1000, 6, bell }, { 100, 0, bell }, { 10000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  const auto detail = "input=" + f (l.rmsIn, 2) + "dB, output=" + f (l.rmsOut, 2) + "dB, change=" + f (l.rmsChange(), 1) + "dB";
                  t.expect (l.rmsChange() > 4.0f, "Should boost by at least 4dB: " + detail);
                  t.expect (l.rmsChange() < 8.0f, "Should not boost more than 8dB: " + detail);
              } },
            { "Parametric EQ cut at 1kHz decreases magnitude", "ParamEQCut", 1000, -6, "eq_cut_1k.sorvelfx", false,
              { { 1000, -12, bell }, { 100, 0, bell }, { 10000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  t.expect (l.rmsChange() < -8.0f, "Should cut by at least 8dB: input=" + f (l.rmsIn, 2) + "dB, output=" + f (l.rmsOut, 2)
                                                       + "dB, change=" + f (l.rmsChange(), 1) + "dB");
              } },
            { "Parametric EQ multiple bands operate simultaneously", "ParamEQMulti", 0, 0, "eq_multi.sorvelfx", false,
              { { 100, 6, bell }, { 1000, -6, bell }, { 10000, 6, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  t.expect (l.out100 > l.out1k, "1kHz (cut) should be lower than 100Hz (boosted): 100Hz=" + f (l.out100, 2) + "dB, 1kHz="
                                                    + f (l.out1k, 2) + "dB, 10kHz=" + f (l.out10k, 2) + "dB");
                  t.expect (CLITestHelpers::readAudioFileFacts (l.output).readable, "Output should be valid audio");
              } },
            { "Parametric EQ shelf modes (low/high shelf)", "ParamEQShelves", 0, 0, "eq_shelves.sorvelfx", true,
              { { 200, 6, lowShelf }, { 1000, 0, bell }, { 5000, -6, highShelf } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  const float d100 = l.out100 - l.in100, d1k = l.out1k - l.in1k, d10k = l.out10k - l.in10k;
                  t.expect (d100 > 3.0f, "Low shelf should boost 100Hz by at least 3dB, got " + f (d100, 1) + " dB");
                  t.expect (d10k < -3.0f, "High shelf should cut 10kHz by at least 3dB, got " + f (d10k, 1) + " dB");
                  t.expect (std::abs (d1k) < 3.0f, "1kHz should be minimally affected (within 3dB), got " + f (d1k, 1) + " dB");
              } },
            { "Parametric EQ low-pass filter attenuates above cutoff", "ParamEQLowPass", 0, 0, "eq_lowpass.sorvelfx", true,
              { { 1000, 0, lowPass }, { 1000, 0, bell }, { 1000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  const float d10k = l.out10k - l.in10k;
                  t.expect (d10k < -6.0f, "Low-pass at 1kHz should attenuate 10kHz by at least 6dB, got " + f (d10k, 1) + " dB");
              } },
            { "Parametric EQ high-pass filter attenuates below cutoff", "ParamEQHighPass", 0, 0, "eq_highpass.sorvelfx", true,
              { { 1000, 0, highPass }, { 1000, 0, bell }, { 1000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  const float d100 = l.out100 - l.in100;
                  t.expect (d100 < -6.0f, "High-pass at 1kHz should attenuate 100Hz by at least 6dB, got " + f (d100, 1) + " dB");
              } },
            { "Parametric EQ notch filter creates deep null at center", "ParamEQNotch", 1000, -6, "eq_notch.sorvelfx", true,
              { { 1000, 0, notch }, { 1000, 0, bell }, { 1000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  t.expect (l.rmsChange() < -12.0f, "Notch at 1kHz should deeply attenuate a 1kHz tone, got " + f (l.rmsChange(), 1) + " dB");
              } },
            { "Parametric EQ with zero-gain bands preserves signal", "ParamEQBypass", 1000, -12, "eq_passthrough.sorvelfx", false,
              { { 1000, 0, bell }, { 100, 0, bell }, { 10000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  t.expect (std::abs (l.rmsChange()) < 2.0f, "Zero-gain EQ should preserve signal within 2dB, got " + f (std::abs (l.rmsChange()), 1) + " dB change");
              } },
            { "Parametric EQ low-pass filter attenuates across frequency spectrum", "ParamEQSteepSlope", 0, 0, "eq_lp_atten.sorvelfx", true,
              { { 1000, 0, lowPass }, { 1000, 0, bell }, { 1000, 0, bell } }, "LP @ 1kHz EQ render should succeed and produce output",
              [] (juce::UnitTest& t, const Levels& l)
              {
                  const float attenuation = l.out100 - l.out10k;
                  t.expect (attenuation > 10.0f, "LP at 1kHz should attenuate 10kHz significantly vs 100Hz: 100Hz=" + f (l.out100, 1) + "dB, 10kHz="
                                                     + f (l.out10k, 1) + "dB, attenuation=" + f (attenuation, 1) + "dB");
              } },
            { "Parametric EQ bell boost at 5kHz via CLI processing", "ParamEQHighBands", 5000, -12, "eq_5k_boost.sorvelfx", false,
              { { 5000, 6, bell }, { 100, 0, bell }, { 10000, 0, bell } }, ok,
              [] (juce::UnitTest& t, const Levels& l)
              {
                  t.expect (l.rmsChange() > 3.0f, "Bell boost at 5kHz should increase 5kHz tone by at least 3dB, got " + f (l.rmsChange(), 1) + " dB");
              } },
        };
    }

    void runCase (const Case& c)
    {
        beginTest (c.test);
        const CLITestHelpers::ScopedCaseFolder caseFolder (c.folder);
        const auto& folder = caseFolder.folder;

        const auto input = c.toneHz > 0.0f
            ? CLITestHelpers::createTestWavFile (folder, "input_" + (c.toneHz >= 1000.0f ? juce::String ((int) c.toneHz / 1000) + "kHz" : juce::String ((int) c.toneHz) + "Hz") + ".wav",
                                                 c.toneHz, std::pow (10.0f, c.toneDb / 20.0f), 1.0, 44100.0, 2, 24)
            : CLITestHelpers::createMultiToneWavFile (folder, { 100.0f, 1000.0f, 10000.0f }, 0.3f, 44100.0, 1.0);
        expect (input.existsAsFile(), "Should create input file");

        Levels l;
        l.rmsIn = CLITestHelpers::getRmsLevelDb (input);
        l.in100 = CLITestHelpers::measureMagnitudeAtFrequency (input, 100.0f);
        l.in1k = CLITestHelpers::measureMagnitudeAtFrequency (input, 1000.0f);
        l.in10k = CLITestHelpers::measureMagnitudeAtFrequency (input, 10000.0f);

        const auto& b = c.bands;
        const auto preset = c.typed
            ? CLITestHelpers::createParametricEQTypesPreset (folder, b[0].frequency, b[0].gain, b[0].type, b[1].frequency, b[1].gain, b[1].type,
                                                             b[2].frequency, b[2].gain, b[2].type, c.presetName)
            : CLITestHelpers::createParametricEQPreset (folder, b[0].frequency, b[0].gain, b[1].frequency, b[1].gain, b[2].frequency, b[2].gain,
                                                        c.presetName);
        expect (preset.existsAsFile(), "Should create preset file");

        const auto out = folder.getChildFile ("output");
        const auto r = CLITestHelpers::renderPresetBatch (input, preset, out, 120000);
        if (! CLITestHelpers::expectOutputFileCount (*this, r, out, 1, c.renderMessage))
            return;

        l.output = CLITestHelpers::firstOutputFile (out);
        l.rmsOut = CLITestHelpers::getRmsLevelDb (l.output);
        l.out100 = CLITestHelpers::measureMagnitudeAtFrequency (l.output, 100.0f);
        l.out1k = CLITestHelpers::measureMagnitudeAtFrequency (l.output, 1000.0f);
        l.out10k = CLITestHelpers::measureMagnitudeAtFrequency (l.output, 10000.0f);
        c.check (*this, l);
    }
};

static ParametricEQNodeCLITests parametricEQNodeCLITests;

} // namespace sorvel::tests
