// A macro overlay writes its effective parameter values into the live graph
// before the cache fingerprint is taken, so the fingerprint names the sound
// a render will make: the values reached, not the knob positions.

#include "TestHelpers/GraphTestEnvironment.h"
#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_core/Models/Presets/MacroSet.h>
#include <sorvel_core/Models/SorvelNodes/routing/SorvelGainNode.h>

#include <cmath>

namespace sorvel::tests
{

namespace
{
    struct MacroSetupIds
    {
        uint32_t inputId = 0, gainId = 0, outputId = 0;
    };

    /** Input → Gain → Output in stereo, the gain at gainDb; false when a node or link is missing. */
    bool buildMacroSetupGraph (SorvelNodeGraph& graph, MacroSetupIds& ids, float gainDb)
    {
        ids.inputId = graph.addNode ("Input", "Input", { 0.0, 0.0 });
        ids.gainId = graph.addNode ("Gain", "Gain", { 150.0, 0.0 });
        ids.outputId = graph.addNode ("Output", "Output", { 300.0, 0.0 });
        if (ids.inputId == 0 || ids.gainId == 0 || ids.outputId == 0)
            return false;

        bool linked = graph.connectNodes (ids.inputId, 0, ids.gainId, 0, -1)
                   && graph.connectNodes (ids.inputId, 1, ids.gainId, 1, -1)
                   && graph.connectNodes (ids.gainId, 0, ids.outputId, 0, -1)
                   && graph.connectNodes (ids.gainId, 1, ids.outputId, 1, -1);
        if (auto* gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (graph.getAudioNode (ids.gainId)))
            gain->setGainDb (gainDb);
        return linked;
    }

    macro::MacroTarget macroOverlayTarget (uint32_t nodeId, const juce::String& paramId, float dstMin, float dstMax)
    {
        macro::MacroTarget t;
        t.nodeId = (int32_t) nodeId;
        t.paramId = paramId;
        t.dstMin = dstMin;
        t.dstMax = dstMax;
        return t;
    }

    macro::MacroSet makeSingleMacroSet (const juce::String& id, float defaultValue, std::vector<macro::MacroTarget> targets)
    {
        macro::Macro m;
        m.id = id;
        m.defaultValue = defaultValue;
        m.targets = std::move (targets);
        macro::MacroSet set;
        set.macros.push_back (m);
        return set;
    }

    /** What the parameter's range makes of v: its snap function, else its step from the start, then the clamp. */
    float macroOverlaySnapped (const juce::NormalisableRange<float>& range, float v)
    {
        return range.snapToLegalValue (v);
    }
}

class MacroOverlayFingerprintTests : public SorvelUnitTest
{
public:
    MacroOverlayFingerprintTests() : SorvelUnitTest ("Macro Overlay Fingerprint", "Macro/Overlay") {}

    void runTest() override
    {
        engine = TestEngineManager::getSharedEngine();
        testAtDefaultOverlayNoOp();
        testMovedMacroChangesFingerprint();
        testEqualEffectiveParamsShareFingerprint();
        testApplyingTwiceIsDeterministic();
        testMissingTargetsGracefullyDrop();
        testUnclassifiedTargetIsNeverWritten();
        testOverlaySnapsToLiveParameterRange();
        testEffectNodeTargets();
    }

private:
    audioengine::Engine* engine = nullptr;

    void withLiveGraph (const std::function<void (TestableSorvelNodeGraph&)>& body)
    {
        GraphTestEnvironment env (engine, true);
        expect (env.withGraphOnMessageThread (body), "Graph operation must run on the message thread");
    }

    /** Runs body on a fresh set-up graph (gain 0 dB). */
    void withSetupGraph (const std::function<void (TestableSorvelNodeGraph&, const MacroSetupIds&)>& body)
    {
        withLiveGraph ([this, &body] (TestableSorvelNodeGraph& graph)
        {
            MacroSetupIds ids;
            expect (buildMacroSetupGraph (graph, ids, 0.0f), "Setup graph must be built");
            body (graph, ids);
        });
    }

    void testAtDefaultOverlayNoOp()
    {
        beginTest ("At-default macro overlay does not set params or change fingerprint");
        withSetupGraph ([this] (TestableSorvelNodeGraph& graph, const MacroSetupIds& ids)
        {
            const auto f0 = graph.computeGraphFingerprint().hash;
            const auto set = makeSingleMacroSet ("tone", 0.5f, { macroOverlayTarget (ids.gainId, "gainDb", -12.0f, 12.0f) });
            expectEquals (graph.applyParameterValues (set, {}), 0, "At-default macro must emit no setter");
            expect (graph.computeGraphFingerprint().hash == f0, "At-default overlay must keep the fingerprint byte-identical");
        });
    }

    void testMovedMacroChangesFingerprint()
    {
        beginTest ("Moved macro applies effective value before fingerprint");
        withSetupGraph ([this] (TestableSorvelNodeGraph& graph, const MacroSetupIds& ids)
        {
            const auto f0 = graph.computeGraphFingerprint().hash;
            const auto set = makeSingleMacroSet ("tone", 0.5f, { macroOverlayTarget (ids.gainId, "gainDb", -12.0f, 12.0f) });
            expectEquals (graph.applyParameterValues (set, { { "tone", 0.75f } }), 1, "Moved macro must apply one target");
            expectWithinAbsoluteError (graph.getNodeParameter (ids.gainId, "gainDb"), 6.0f, 1.0e-3f, "0.75 of -12 … 12 dB");
            expect (graph.computeGraphFingerprint().hash != f0, "Moved macro must change the fingerprint");
        });
    }

    void testEqualEffectiveParamsShareFingerprint()
    {
        beginTest ("Distinct knob states resolving to equal params share a fingerprint");
        uint64_t fingerprints[2] = { 0, 0 };
        const float knobs[2] = { 0.25f, 0.75f };
        for (int run = 0; run < 2; ++run)
            withSetupGraph ([&, run] (TestableSorvelNodeGraph& graph, const MacroSetupIds& ids)
            {
                const auto set = makeSingleMacroSet ("flat", 0.0f, { macroOverlayTarget (ids.gainId, "gainDb", 3.0f, 3.0f) });
                expectEquals (graph.applyParameterValues (set, { { "flat", knobs[run] } }), 1, "Non-default flat macro must still apply its target");
                fingerprints[run] = graph.computeGraphFingerprint().hash;
            });
        expect (fingerprints[0] != 0 && fingerprints[0] == fingerprints[1], "Audio-equivalent macro states should dedupe to the same fingerprint");
    }

    void testApplyingTwiceIsDeterministic()
    {
        beginTest ("Applying the same overlay twice is deterministic");
        withSetupGraph ([this] (TestableSorvelNodeGraph& graph, const MacroSetupIds& ids)
        {
            const auto set = makeSingleMacroSet ("tone", 0.5f, { macroOverlayTarget (ids.gainId, "gainDb", -12.0f, 12.0f) });
            expectEquals (graph.applyParameterValues (set, { { "tone", 0.7f } }), 1);
            const auto f1 = graph.computeGraphFingerprint().hash;
            expectEquals (graph.applyParameterValues (set, { { "tone", 0.7f } }), 1);
            expect (graph.computeGraphFingerprint().hash == f1, "Repeated application must settle on the same fingerprint");
        });
    }

    void testMissingTargetsGracefullyDrop()
    {
        beginTest ("Missing macro targets are dropped while surviving targets apply");
        withSetupGraph ([this] (TestableSorvelNodeGraph& graph, const MacroSetupIds& ids)
        {
            const auto f0 = graph.computeGraphFingerprint().hash;
            const auto set = makeSingleMacroSet ("tone", 0.0f, { macroOverlayTarget (ids.gainId, "gainDb", 4.0f, 4.0f),
                                                                 macroOverlayTarget (999999, "gainDb", 8.0f, 8.0f),
                                                                 macroOverlayTarget (ids.gainId, "missingParam", 8.0f, 8.0f) });
            expectEquals (graph.applyParameterValues (set, { { "tone", 1.0f } }), 1, "Only the valid survivor target should be applied");
            auto* gain = dynamic_cast<SorvelNodes::SorvelGainNode*> (graph.getAudioNode (ids.gainId));
            expect (gain != nullptr && std::abs (gain->getGainDb() - 4.0f) < 1.0e-4f, "Survivor target must write the gain");
            expect (graph.computeGraphFingerprint().hash != f0, "Survivor target must still affect the fingerprint");
        });
    }

    void testUnclassifiedTargetIsNeverWritten()
    {
        beginTest ("Unclassified macro target is not written and fingerprint stays unchanged");
        withSetupGraph ([this] (TestableSorvelNodeGraph& graph, const MacroSetupIds& ids)
        {
            auto* output = graph.getAudioNode (ids.outputId);
            expect (output != nullptr, "Setup output node must be reachable");
            if (output == nullptr)
                return;
            expect (output->getParameterState().getParameter ("ditheringEnable") != nullptr, "Output ditheringEnable must be an APVTS param");
            const auto before = output->getParameterValue ("ditheringEnable");
            const auto f0 = graph.computeGraphFingerprint().hash;
            const auto set = makeSingleMacroSet ("dither", 0.0f, { macroOverlayTarget (ids.outputId, "ditheringEnable", 1.0f, 1.0f) });
            expectEquals (graph.applyParameterValues (set, { { "dither", 1.0f } }), 0, "Unclassified target must be skipped");
            expect (graph.computeGraphFingerprint().hash == f0, "Skipped target must not change the fingerprint");
            expectWithinAbsoluteError (output->getParameterValue ("ditheringEnable"), before, 1.0e-4f, "Skipped target must not write the APVTS value");
        });
    }

    void testOverlaySnapsToLiveParameterRange()
    {
        beginTest ("Overlay snaps denormalized values through the live parameter range");
        float expected = 0.155f;
        uint64_t overlay = 0, handSet = 0;

        withLiveGraph ([&] (TestableSorvelNodeGraph& graph)
        {
            const auto eq = graph.addNode ("ParametricEQ", "EQ", { 100.0, 0.0 });
            expect (eq != 0, "Setup EQ node must be created");
            auto* node = graph.getAudioNode (eq);
            expect (node != nullptr, "Setup EQ node must be reachable");
            auto* parameter = node != nullptr ? dynamic_cast<juce::RangedAudioParameter*> (node->getParameterState().getParameter ("gain1")) : nullptr;
            expect (parameter != nullptr, "ParametricEQ gain1 parameter must exist");
            if (parameter == nullptr)
                return;
            expected = macroOverlaySnapped (parameter->getNormalisableRange(), 0.155f);
            const auto set = makeSingleMacroSet ("snap", 0.0f, { macroOverlayTarget (eq, "gain1", 0.155f, 0.155f) });
            expectEquals (graph.applyParameterValues (set, { { "snap", 1.0f } }), 1, "Snap target must be applied");
            expectWithinAbsoluteError (node->getParameterValue ("gain1"), expected, 1.0e-4f, "Overlay must store the snapped legal value");
            overlay = graph.computeGraphFingerprint().hash;
        });

        withLiveGraph ([&] (TestableSorvelNodeGraph& graph)
        {
            const auto eq = graph.addNode ("ParametricEQ", "EQ", { 100.0, 0.0 });
            expect (eq != 0, "Setup EQ node must be created");
            if (auto* node = graph.getAudioNode (eq))
                node->setParameterValue ("gain1", expected);
            handSet = graph.computeGraphFingerprint().hash;
        });

        expect (overlay != 0 && overlay == handSet, "Snapped macro overlay must fingerprint like a hand-set legal value");
    }

    void testEffectNodeTargets()
    {
        beginTest ("Delay and tilt EQ targets: bindable parameters are written and clamped, the delay's feedback never");
        struct EffectCase
        {
            const char* type;
            const char* paramId;
            float target;
            int written;
            float stored;   // the node's value afterwards (the layout's default when not written)
        };
        const EffectCase cases[] = {
            { "TiltEQ", "tilt", 30.0f, 1, 24.0f },
            { "TiltEQ", "pivot", 2500.0f, 1, 2500.0f },
            { "Delay", "delayTime", 0.45f, 1, 0.45f },
            { "Delay", "feedback", 0.9f, 0, 0.5f },
        };

        for (const auto& c : cases)
            withLiveGraph ([&] (TestableSorvelNodeGraph& graph)
            {
                const juce::String label = juce::String (c.type) + " " + c.paramId;
                const auto id = graph.addNode (c.type, c.type, { 100.0, 0.0 });
                auto* node = graph.getAudioNode (id);
                expect (node != nullptr, label + ": node");
                if (node == nullptr)
                    return;
                const auto f0 = graph.computeGraphFingerprint().hash;
                const auto set = makeSingleMacroSet ("fx", 0.0f, { macroOverlayTarget (id, c.paramId, c.target, c.target) });
                expectEquals (graph.applyParameterValues (set, { { "fx", 1.0f } }), c.written, label + ": written");
                expectWithinAbsoluteError (node->getParameterValue (c.paramId), c.stored, 1.0e-3f, label + ": stored value");
                expect ((graph.computeGraphFingerprint().hash != f0) == (c.written == 1), label + ": the fingerprint moves exactly when written");
            });
    }
};

static MacroOverlayFingerprintTests macroOverlayFingerprintTests;

} // namespace sorvel::tests
