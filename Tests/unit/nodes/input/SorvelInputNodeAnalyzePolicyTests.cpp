#include "TestHelpers/SorvelUnitTest.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/nodes/input/InputNodeTestSupport.h"

namespace sorvel::tests
{
using SorvelNodes::SorvelInputNode;
using Policy = SorvelAudio::EQMatchUpdatePolicy;

class SorvelInputNodeAnalyzePolicyTests : public SorvelUnitTest
{
public:
    SorvelInputNodeAnalyzePolicyTests() : SorvelUnitTest ("SorvelInputNodeAnalyzePolicy", "Nodes/InputNode/AnalyzePolicy") {}

    /** Arming needs a prepared matcher, as in a graph. */
    static void prepare (SorvelInputNode& node)
    {
        audioengine::graph::PlaybackInitialisationInfo info { 48000.0, 512 };
        node.prepareToPlay (info);
    }

    void runTest() override
    {
        ScopedTestFolder folder ("SorvelInputNodeAnalyzePolicy");
        const auto reference = writeNoiseWav (folder.child ("reference.wav"), 2, 48000.0, 24000, 3);
        const auto noise = constantBlock (2, 8192, 0.25f);

        beginTest ("An analysis under SynchronousNoAsync never switches matching on; the default policy does with a reference");
        {
            SorvelInputNode node (1);
            prepare (node);
            expect (node.loadEqMatchReference (reference));
            expect (! node.isEqMatchEnabled(), "no input spectrum yet");

            expect (node.analyzeBufferForEQMatching (noise, 48000.0, juce::AudioChannelSet::stereo(), Policy::SynchronousNoAsync));
            expect (node.getEqMatcher().hasInputSpectrum());
            expect (! node.isEqMatchEnabled());
            expect (node.getParameterValue ("eqMatchEnabled") < 0.5f);

            expect (node.analyzeBufferForEQMatching (noise, 48000.0, juce::AudioChannelSet::stereo()));
            expect (node.isEqMatchEnabled());
            expect (node.getParameterValue ("eqMatchEnabled") > 0.5f);
        }

        beginTest ("Without a reference the default policy does not switch matching on; a reference arriving later does");
        {
            SorvelInputNode node (2);
            prepare (node);
            expect (node.analyzeBufferForEQMatching (noise, 48000.0, juce::AudioChannelSet::stereo()));
            expect (! node.isEqMatchEnabled());
            expect (node.loadEqMatchReference (reference));
            expect (node.isEqMatchEnabled());
            expect (node.getReferenceIdentity().isValid());

            node.clearEqMatchReference();
            expect (! node.isEqMatchEnabled());
            expect (! node.getReferenceIdentity().isValid());
        }

        beginTest ("A file analysis goes through the guarded ingest: a missing or hostile file fails without arming");
        {
            SorvelInputNode node (3);
            prepare (node);
            expect (node.loadEqMatchReference (reference));
            expect (! node.analyzeInputFileForEQMatching (folder.child ("missing.wav"), Policy::AsyncAllowed));
            const auto text = folder.child ("text.wav");
            text.replaceWithText ("not audio");
            expect (! node.analyzeInputFileForEQMatching (text, Policy::AsyncAllowed));
            expect (! node.isEqMatchEnabled());
            expect (node.analyzeInputFileForEQMatching (reference, Policy::AsyncAllowed));
            expect (node.isEqMatchEnabled());
        }
    }
};

static SorvelInputNodeAnalyzePolicyTests sorvelInputNodeAnalyzePolicyTests;

} // namespace sorvel::tests
