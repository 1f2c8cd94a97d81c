#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <sorvel_core/Models/SorvelNodes/splitter/BandSplitterParameterChangeAction.h>
#include <sorvel_core/Models/SorvelNodes/splitter/SorvelBandSplitterNode.h>
#include <sorvel_core/interfaces/IUndoHost.h>

#include <memory>

namespace sorvel::tests
{
using SorvelNodes::BandSplitterParameterChangeAction;
using SorvelNodes::SorvelBandSplitterNode;

namespace band_splitter_undo
{
    /** An undo host with real history (the application's is the same over a
        framework undo manager). */
    class RecordingUndoHost final : public sorvel::IUndoHost
    {
    public:
        void beginNewTransaction (const juce::String& name) override { manager.beginNewTransaction (name); }

        void perform (const juce::String& name, std::function<void()> doFn, std::function<void()> undoFn) override
        {
            struct Lambda : juce::UndoableAction
            {
                std::function<void()> d, u;
                bool perform() override { d(); return true; }
                bool undo() override { u(); return true; }
            };
            auto* a = new Lambda();
            a->d = std::move (doFn);
            a->u = std::move (undoFn);
            manager.perform (a, name);
        }

        bool perform (juce::UndoableAction* action, const juce::String& name) override { return manager.perform (action, name); }
        bool undo() override { return manager.undo(); }
        bool redo() override { return manager.redo(); }
        bool canUndo() const override { return manager.canUndo(); }
        bool canRedo() const override { return manager.canRedo(); }
        bool undoCurrentTransactionOnly() override { return manager.undoCurrentTransactionOnly(); }
        void clearUndoHistory() override { manager.clearUndoHistory(); }

        int getNumActionsInCurrentTransaction() const { return manager.getNumActionsInCurrentTransaction(); }

    private:
        juce::UndoManager manager;
    };

    struct Fixture
    {
        RecordingUndoHost host;
        std::unique_ptr<TestableSorvelNodeGraph> graph = std::make_unique<TestableSorvelNodeGraph> (host, nullptr);
        uint32_t id = graph->addNode ("BandSplitter", {});

        SorvelBandSplitterNode* splitter() { return dynamic_cast<SorvelBandSplitterNode*> (graph->getAudioNode (id)); }
    };
} // namespace band_splitter_undo

class BandSplitterUndoTests : public SorvelUnitTest
{
public:
    BandSplitterUndoTests() : SorvelUnitTest ("Band Splitter Undo Tests", "DSP/Nodes/BandSplitter") {}

    void runTest() override
    {
        using namespace band_splitter_undo;

        beginTest ("numBands 3 → 5, undo gives 3, redo gives 5");
        {
            Fixture f;
            auto* node = f.splitter();
            expect (node != nullptr);
            if (node == nullptr)
                return;

            f.host.beginNewTransaction ("bands");
            node->setParameterWithUndo ("numBands", 5.0f);
            expectEquals (node->getNumBands(), 5);
            expectEquals (node->getNumOutputChannels(), 5);

            expect (f.host.undo());
            expectEquals (node->getNumBands(), 3);
            expectEquals (node->getNumOutputChannels(), 3);
            expect (f.host.redo());
            expectEquals (node->getNumBands(), 5);
        }

        beginTest ("Consecutive edits of one parameter coalesce into one step; tiny edits record nothing");
        {
            Fixture f;
            auto* node = f.splitter();
            if (node == nullptr)
                return expect (false);

            f.host.beginNewTransaction ("drag");
            node->setParameterWithUndo ("crossover0", 150.0f);
            node->setParameterWithUndo ("crossover0", 180.0f);
            expectEquals (f.host.getNumActionsInCurrentTransaction(), 1);
            expect (f.host.undo());
            expectWithinAbsoluteError (node->getParameterValue ("crossover0"), 100.0f, 0.01f);

            BandSplitterParameterChangeAction first (*f.graph, (int) f.id, "crossover1", 350.0f, 400.0f);
            BandSplitterParameterChangeAction second (*f.graph, (int) f.id, "crossover1", 400.0f, 450.0f);
            BandSplitterParameterChangeAction other (*f.graph, (int) f.id, "crossover2", 1000.0f, 1200.0f);
            std::unique_ptr<juce::UndoableAction> merged (first.createCoalescedAction (&second));
            expect (merged != nullptr);
            expect (first.createCoalescedAction (&other) == nullptr);
            expect (merged->perform());
            expectWithinAbsoluteError (node->getParameterValue ("crossover1"), 450.0f, 0.01f);
            expect (merged->undo());
            expectWithinAbsoluteError (node->getParameterValue ("crossover1"), 350.0f, 0.01f);
            expectEquals (first.getSizeInUnits(), 40 + 2 * 10);

            f.host.clearUndoHistory();
            node->setParameterWithUndo ("crossover1", 350.0005f);
            expect (! f.host.canUndo(), "a change of 0.001 or less is not recorded");
        }

        beginTest ("Undo after the node was removed returns false and changes nothing");
        {
            Fixture f;
            auto* node = f.splitter();
            if (node == nullptr)
                return expect (false);

            const auto other = f.graph->addNode ("BandSplitter", {});
            BandSplitterParameterChangeAction edit (*f.graph, (int) f.id, "numBands", 3.0f, 6.0f);
            expect (edit.perform());
            expectEquals (node->getNumBands(), 6);

            f.host.beginNewTransaction ("bands");
            node->setParameterWithUndo ("crossover0", 150.0f);
            expect (f.graph->removeNode (f.id));

            expect (! edit.undo(), "the node is gone: the undo fails");
            expect (! edit.perform(), "and so does a redo");

            // Through the host the failed step ends the history instead of
            // touching another node.
            f.host.undo();
            expect (! f.host.canUndo() && ! f.host.canRedo());
            auto* survivor = dynamic_cast<SorvelBandSplitterNode*> (f.graph->getAudioNode (other));
            expect (survivor != nullptr && survivor->getNumBands() == 3);
            if (survivor != nullptr)
                expectWithinAbsoluteError (survivor->getParameterValue ("crossover0"), 100.0f, 0.01f);
        }

        beginTest ("Without an undoable graph, edits apply at once");
        {
            SorvelBandSplitterNode node (40);
            node.setParameterWithUndo ("numBands", 4.0f);
            expectEquals (node.getNumBands(), 4);
        }
    }
};

static BandSplitterUndoTests bandSplitterUndoTests;

} // namespace sorvel::tests
