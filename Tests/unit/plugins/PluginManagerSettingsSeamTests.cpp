#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedEnvironment.h"
#include "PluginManagerTestFixture.h"
#include <cmath>

namespace sorvel::tests
{

class PluginManagerSettingsSeamTests : public SorvelUnitTest
{
public:
    PluginManagerSettingsSeamTests() : SorvelUnitTest ("PluginManager Settings Seam", "PluginScanning") {}

    void runTest() override
    {
        beginTest ("Formats follow \"vst3Enabled\": none while false, VST3 once when true");
        {
            SandboxedPluginManager pm ("PluginManagerSeamFormats");
            expectEquals (pm->getNumRegisteredFormats(), 0, "the constructor registers nothing");

            PluginSeamSettingsStore store (pm.folder.child ("seam.settings"));
            pm->setSettingsStore (&store);
            pm->setSettingsStore (nullptr);

            store.properties.setValue ("vst3Enabled", false);
            pm->refreshEnabledFormats();
            expectEquals (pm->getNumRegisteredFormats(), 0, "the null store did not replace ours");

            store.properties.setValue ("vst3Enabled", true);
            pm->refreshEnabledFormats();
            pm->refreshEnabledFormats();
            pm->ensureFormatsRegistered();
            expectEquals (pm->getNumRegisteredFormats(), 1, "VST3 once, however often asked");
        }

        beginTest ("Creating an instance first registers the formats itself");
        {
            SandboxedPluginManager pm ("PluginManagerSeamSelfSeed");
            juce::String error;
            juce::PluginDescription nothing;
            nothing.pluginFormatName = "VST3";
            nothing.fileOrIdentifier = pm.folder.child ("None.vst3").getFullPathName();

            expect (pm->createPluginInstance (nothing, 48000.0, 512, error) == nullptr);
            expectEquals (pm->getNumRegisteredFormats(), 1);
            expect (error.isNotEmpty());
        }

        runTestGainCases();
    }

private:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    struct GainRun
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::String error;
    };

    /** Scans our gain bundle into a fresh manager and creates one instance. */
    GainRun createGain (SandboxedPluginManager& pm)
    {
        GainRun run;

        if (pm->getNumKnownPlugins() == 0)
            pm->scanSinglePlugin (testGainBundle().getFullPathName());

        const auto description = pm->findKnownPlugin ({}, "SorvelTestGain");
        run.instance = pm->createPluginInstance (description, sampleRate, blockSize, run.error);

        if (run.instance != nullptr)
            runOnPluginMessageThread ([&run] { run.instance->prepareToPlay (sampleRate, blockSize); });

        return run;
    }

    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (64) == name)
                return p;

        return nullptr;
    }

    /** 2 s of a 997 Hz sine through the instance in prepared-size blocks;
        returns input and output. */
    static std::pair<std::vector<float>, std::vector<float>> renderSine (juce::AudioPluginInstance& instance)
    {
        const int total = (int) sampleRate * 2;
        std::vector<float> in ((size_t) total), out ((size_t) total);

        for (int i = 0; i < total; ++i)
            in[(size_t) i] = 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / sampleRate);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += blockSize)
        {
            const int n = juce::jmin (blockSize, total - start);
            block.setSize (2, n, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, in.data() + start, n);

            instance.processBlock (block, midi);
            std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, out.begin() + start);
        }

        return { in, out };
    }

    void runTestGainCases()
    {
        if (! testGainBundle().isDirectory())
        {
            markSkipped ("SorvelTestGain", "SorvelTestGain.vst3 was not built at " + testGainBundle().getFullPathName());
            return;
        }

        SandboxedPluginManager pm ("PluginManagerSeamGain");
        float restoredGain = -1.0f;

        beginTest ("Our gain plug-in, created through the catalogue, halves a sine exactly");
        {
            ScopedEnvironment env { { "SORVEL_TEST_VST3_LATENCY", nullptr } };
            auto run = createGain (pm);
            expect (run.instance != nullptr, "created: " + run.error);

            if (run.instance != nullptr)
            {
                juce::StringArray names;
                for (auto* p : run.instance->getParameters())
                    names.add (p->getName (64));

                expect (names == juce::StringArray { "Gain", "Bypass" }, names.joinIntoString (","));
                expectEquals (run.instance->getLatencySamples(), 0);

                if (auto* gain = findParameter (*run.instance, "Gain"))
                    gain->setValueNotifyingHost (0.25f);

                const auto [in, out] = renderSine (*run.instance);
                float worst = 0.0f;

                for (size_t i = 0; i < in.size(); ++i)
                    worst = juce::jmax (worst, std::abs (out[i] - 0.5f * in[i]));

                expect (worst <= 1.0e-7f, "largest error " + juce::String (worst, 10));

                // The state goes into a second instance.
                juce::MemoryBlock state;
                runOnPluginMessageThread ([&] { run.instance->getStateInformation (state); });
                auto second = createGain (pm);
                expect (second.instance != nullptr, second.error);

                if (second.instance != nullptr)
                {
                    runOnPluginMessageThread ([&]
                    {
                        second.instance->setStateInformation (state.getData(), (int) state.getSize());
                    });

                    if (auto* gain = findParameter (*second.instance, "Gain"))
                        restoredGain = gain->getValue();

                    expect (disposeAndDrain (std::move (second.instance), true));
                }

                expect (disposeAndDrain (std::move (run.instance), true), "the deleter finished");
            }

            expectWithinAbsoluteError (restoredGain, 0.25f, 1.0e-6f, "the gain is restored from the state");
        }

        beginTest ("A latency chosen for the process is reported and applied exactly");
        {
            ScopedEnvironment env { { "SORVEL_TEST_VST3_LATENCY", "64" } };
            auto run = createGain (pm);
            expect (run.instance != nullptr, run.error);

            if (run.instance != nullptr)
            {
                expectEquals (run.instance->getLatencySamples(), 64);

                const auto [in, out] = renderSine (*run.instance);
                float worst = 0.0f;

                for (size_t i = 0; i < in.size(); ++i)
                {
                    const float expected = i < 64 ? 0.0f : in[i - 64];
                    worst = juce::jmax (worst, std::abs (out[i] - expected));
                }

                expect (worst <= 1.0e-7f, "delayed by exactly 64 samples; largest error " + juce::String (worst, 10));
                expect (disposeAndDrain (std::move (run.instance), true));
            }
        }
    }
};

static PluginManagerSettingsSeamTests pluginManagerSettingsSeamTests;

} // namespace sorvel::tests
