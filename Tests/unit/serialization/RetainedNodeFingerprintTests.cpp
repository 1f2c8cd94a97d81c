// The cache fingerprint of a graph must see the saved state a placeholder
// keeps for a node type this machine cannot create: otherwise two documents
// that differ only there would share one cached render.

#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/utils/NullUndoHost.h>
#include <sorvel_core/utils/ValueTreeJsonConverter.h>

namespace sorvel::tests
{

namespace
{
    /** Input 4001 → "NonExistentNodeType" 4002 → Output 4003; the placeholder's
        element holds a PARAM child "embedded" with the payload. */
    juce::var makeRetainedNodePreset (const juce::String& payload)
    {
        TestableSorvelNodeGraph builder (NullUndoHost::instance(), nullptr);
        builder.addNodeWithId ("Input", "Input", { 0.0, 0.0 }, 4001);
        builder.addNodeWithId ("Output", "Output", { 400.0, 0.0 }, 4003);
        auto document = builder.saveGraphToJSON();

        juce::ValueTree placeholder ("SorvelNode");
        placeholder.setProperty ("id", 4002, nullptr);
        placeholder.setProperty ("type", "NonExistentNodeType", nullptr);
        placeholder.setProperty ("name", "Retained", nullptr);
        placeholder.setProperty ("x", 200.0, nullptr);
        placeholder.setProperty ("y", 0.0, nullptr);
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", "embedded", nullptr);
        param.setProperty ("value", payload, nullptr);
        placeholder.appendChild (param, nullptr);
        document["nodes"].getArray()->add (valueTreeToJsonVar (placeholder));

        for (auto [from, to] : { std::pair<int, int> { 4001, 4002 }, std::pair<int, int> { 4002, 4003 } })
        {
            auto* link = new juce::DynamicObject();
            link->setProperty ("$$type$$", "connection");
            link->setProperty ("sourceNodeId", from);
            link->setProperty ("sourceChannel", 0);
            link->setProperty ("destNodeId", to);
            link->setProperty ("destChannel", 0);
            document["connections"].getArray()->add (juce::var (link));
        }
        return document;
    }
}

class RetainedNodeFingerprintTests : public SorvelUnitTest
{
public:
    RetainedNodeFingerprintTests() : SorvelUnitTest ("Retained Node Cache Fingerprint", "serialization") {}

    void runTest() override
    {
        beginTest ("Two presets differing only in a retained node's embedded state hash differently");
        {
            auto a = load ("AAAA-payload-one");
            expect (a->getNode (4002) == nullptr, "Retained placeholder must have NO live node (not in unifiedNodeMap)");
            const auto* info = a->getNodeInfo (4002);
            expect (info != nullptr, "Retained node must still have NodeInfo (nodeInfoMap-only placeholder)");
            if (info != nullptr)
            {
                expect (info->isUnavailable, "Retained unknown-type node must be flagged unavailable");
                expect (! info->retainedSubtree.isVoid(), "Retained subtree must be captured");
            }
            const auto fa = a->computeGraphFingerprint();

            auto b = load ("BBBB-payload-two");
            const auto fb = b->computeGraphFingerprint();
            expectEquals (fb.nodeCount, fa.nodeCount, "Both graphs have the same node count");
            expectEquals (fb.connectionCount, fa.connectionCount, "Both graphs have the same connection count");
            expectEquals (fa.connectionCount, 2, "the placeholder keeps both connections");
            expect (fb.hash != fa.hash, "Fingerprint hashes MUST differ when only the retained node's embedded state differs (got equal: "
                                            + juce::String::toHexString ((juce::int64) fa.hash) + ")");
        }

        beginTest ("Two presets with identical retained node state hash identically");
        {
            auto a = load ("SAME-payload");
            auto b = load ("SAME-payload");
            expect (a->computeGraphFingerprint().hash == b->computeGraphFingerprint().hash,
                    "Identical graphs (incl. retained node state) must produce identical fingerprints");
        }
    }

private:
    std::unique_ptr<TestableSorvelNodeGraph> load (const juce::String& payload)
    {
        auto graph = std::make_unique<TestableSorvelNodeGraph> (NullUndoHost::instance(), nullptr);
        expect (graph->loadGraphFromVar (makeRetainedNodePreset (payload), false, nullptr), "the document loads");
        return graph;
    }
};

static RetainedNodeFingerprintTests retainedNodeFingerprintTests;

} // namespace sorvel::tests
