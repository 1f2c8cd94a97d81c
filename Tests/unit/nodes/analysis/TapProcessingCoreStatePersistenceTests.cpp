// The saved form of the analysis tap cores: every setting survives a round
// trip, values out of range are clamped on the way in, older keys are
// accepted and ignored, trees of another core are refused.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/SorvelNodes/analysis/SorvelLevelMeterTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelPhaseCorrelationTapProcessingCore.h>
#include <sorvel_core/Models/SorvelNodes/analysis/SorvelScopeTapProcessingCores.h>

#include <functional>

namespace sorvel::tests
{
using namespace SorvelNodes;

class TapProcessingCoreStatePersistenceTests : public SorvelUnitTest
{
public:
    TapProcessingCoreStatePersistenceTests() : SorvelUnitTest ("Tap Processing Core State Persistence", "Nodes") {}

    using MakeCore = std::function<std::shared_ptr<SorvelTapProcessingCore>()>;

    struct SettingRow { const char* id; float stored; float outOfRange; float clamped; };

    struct CoreRow
    {
        const char* treeType;
        MakeCore make;
        std::vector<SettingRow> settings;
    };

    static std::vector<CoreRow> coreRows()
    {
        return {
            { "LevelMeterTapCore", [] { return std::make_shared<SorvelLevelMeterTapProcessingCore> (1); },
              { { "holdTimeMs", 500.0f, 20000.0f, 10000.0f }, { "publishRateHz", 60.0f, 500.0f, 120.0f } } },
            { "PhaseCorrelationTapCore", [] { return std::make_shared<SorvelPhaseCorrelationTapProcessingCore> (2); },
              { { "smoothingFactor", 0.5f, 1.0f, 0.999f }, { "publishRateHz", 10.0f, 0.0f, 1.0f } } },
            { "SpectrumTapCore", [] { return std::make_shared<SorvelSpectrumTapProcessingCore> (3, 11); },
              { { "averagingFactor", 0.5f, 1.0f, 0.99f }, { "minFreq", 40.0f, 0.0f, 1.0f },
                { "maxFreq", 16000.0f, 30000.0f, 24000.0f }, { "publishRateHz", 20.0f, 200.0f, 120.0f } } },
            { "VectorScopeTapCore", [] { return std::make_shared<SorvelVectorScopeTapProcessingCore> (4); },
              { { "decayRate", 0.5f, 2.0f, 0.999f }, { "averagingFactor", 0.3f, -1.0f, 0.0f }, { "publishRateHz", 30.0f, 5.0f, 10.0f } } },
            { "WaveformScopeTapCore", [] { return std::make_shared<SorvelWaveformScopeTapProcessingCore> (5); },
              { { "triggerLevel", -0.5f, 3.0f, 1.0f }, { "triggerHysteresis", 0.1f, 1.0f, 0.5f }, { "triggerChannel", 3.0f, 20.0f, 15.0f },
                { "triggerMode", 2.0f, 7.0f, 7.0f }, { "preTriggerPercent", 50.0f, 95.0f, 90.0f },
                { "captureLength", 2048.0f, 5000.0f, 4096.0f }, { "publishRateHz", 15.0f, 0.5f, 1.0f },
                { "autoTriggerTimeoutMs", 250.0f, 1.0f, 10.0f } } },
        };
    }

    void runTest() override
    {
        beginTest ("Every setting survives save and load, with the bypass state");
        for (auto& row : coreRows())
        {
            auto source = row.make();
            for (auto& s : row.settings)
                source->setParameterValue (s.id, s.stored);
            source->setBypassed (true);

            const auto tree = source->saveState();
            expect (tree.hasType (row.treeType), row.treeType);
            expectEquals ((int) tree.getProperty ("nodeId"), (int) source->getNodeId());

            auto target = row.make();
            expect (target->loadState (tree), juce::String (row.treeType) + " loads its own tree");
            for (auto& s : row.settings)
                expectWithinAbsoluteError (target->getParameterValue (s.id), s.stored, 1.0e-5f, juce::String (row.treeType) + " " + s.id);
            expect (target->isBypassed(), juce::String (row.treeType) + " bypass restored");
            expectEquals (target->getParameterValue ("noSuchSetting"), 0.0f);
        }

        beginTest ("Out-of-range values are clamped by the setter and by loadState alike");
        for (auto& row : coreRows())
        {
            for (auto& s : row.settings)
            {
                auto core = row.make();
                core->setParameterValue (s.id, s.outOfRange);
                expectWithinAbsoluteError (core->getParameterValue (s.id), s.clamped, 1.0e-5f, juce::String (row.treeType) + " setter " + s.id);

                juce::ValueTree tree (row.treeType);
                tree.setProperty (s.id, s.outOfRange, nullptr);
                auto loaded = row.make();
                expect (loaded->loadState (tree));
                expectWithinAbsoluteError (loaded->getParameterValue (s.id), s.clamped, 1.0e-5f, juce::String (row.treeType) + " load " + s.id);
            }
        }

        beginTest ("A tree of another core is refused; older keys are accepted and ignored");
        {
            SorvelLevelMeterTapProcessingCore meter (6);
            SorvelPhaseCorrelationTapProcessingCore phase (7);
            expect (! meter.loadState (phase.saveState()), "a phase tree is not a level meter's");
            expect (! phase.loadState (meter.saveState()));

            juce::ValueTree legacyMeter ("LevelMeterTapCore");
            legacyMeter.setProperty ("peakDecayRate", 0.5f, nullptr);
            legacyMeter.setProperty ("rmsDecayRate", 0.5f, nullptr);
            expect (meter.loadState (legacyMeter));
            expectEquals (meter.getParameterValue ("holdTimeMs"), 2000.0f, "defaults stay");

            juce::ValueTree legacyPhase ("PhaseCorrelationTapCore");
            legacyPhase.setProperty ("integrationTimeMs", 300.0f, nullptr);
            expect (phase.loadState (legacyPhase));
            expectWithinAbsoluteError (phase.getParameterValue ("smoothingFactor"), 0.965f, 1.0e-6f);
        }

        beginTest ("The spectrum writes its FFT order but keeps the one it was built with");
        {
            SorvelSpectrumTapProcessingCore small (8, 9);
            const auto tree = small.saveState();
            expectEquals ((int) tree.getProperty ("fftOrder"), 9);

            SorvelSpectrumTapProcessingCore large (9, 12);
            expect (large.loadState (juce::ValueTree (tree).setProperty ("nodeId", 9, nullptr)));
            expectEquals (large.getFftOrder(), 12);

            struct OrderCase { int requested, built; };
            for (auto c : { OrderCase { 4, 9 }, OrderCase { 8, 9 }, OrderCase { 10, 10 }, OrderCase { 13, 13 }, OrderCase { 20, 13 } })
                expectEquals (SorvelSpectrumTapProcessingCore (10, c.requested).getFftOrder(), c.built);
        }
    }
};

static TapProcessingCoreStatePersistenceTests tapProcessingCoreStatePersistenceTests;

} // namespace sorvel::tests
