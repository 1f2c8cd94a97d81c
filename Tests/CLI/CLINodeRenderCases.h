#pragma once

#include "CLISubprocess.h"
#include "TestHelpers/TestableSorvelNodeGraph.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace sorvel::tests { class SorvelUnitTest; }

/** What the suites that run one node's presets through batch mode share:
    the render-path gate, case folders, the render itself, the check that it
    wrote one file, the hostile-input cases and the preset read back into a
    graph. Each suite keeps its own presets, levels and messages. */
namespace CLITestHelpers
{
    /** Whether this build renders a batch (isRenderPathConnected); when it
        does not, records sectionName as skipped with the reason. */
    bool renderPathConnectedOrSkip (sorvel::tests::SorvelUnitTest& suite, const juce::String& sectionName);

    /** One suite's folder below the sandbox (createTestOutputDirectory),
        removed with everything in it at the end of the scope unless
        SORVEL_KEEP_TEST_ARTIFACTS is set. */
    class ScopedCaseFolder
    {
    public:
        explicit ScopedCaseFolder (const juce::String& testName);
        ~ScopedCaseFolder();

        /** A new, existing folder "<name>_<uuid>" directly inside. */
        juce::File makeUniqueChild (const juce::String& name) const;

        const juce::File folder;

        JUCE_DECLARE_NON_COPYABLE (ScopedCaseFolder)
    };

    /** "--batch-process --input <input> --preset <preset> --output-dir
        <outputFolder>", the output folder created first; waits at most
        timeoutMs (runSorvel). */
    CliRunResult renderPresetBatch (const juce::File& input, const juce::File& preset, const juce::File& outputFolder, int timeoutMs);

    /** The WAV files directly in folder. */
    juce::Array<juce::File> listOutputWavs (const juce::File& folder);

    /** expectOutputFileCount with a minimum of one and then, with
        checkCount, an expectation that there is exactly one. True when the
        run succeeded and wrote exactly one WAV. */
    bool expectSingleOutput (juce::UnitTest& suite, const CliRunResult& result, const juce::File& outputFolder,
                             const juce::String& message, bool checkCount = true);

    /** One hostile or edge input: a constant or a 440 Hz sine at 44.1 kHz on
        two channels, written as 24-bit WAV. */
    struct HostileInputCase
    {
        const char* test;            ///< the section name
        const char* name;            ///< appended to the suite's prefix for its folders and preset
        const char* inputFileName;
        int samples;
        float value;                 ///< the constant, or the sine's amplitude when sine
        bool sine;
        float presetValue;           ///< what the suite's preset writer makes of it (a cutoff, a gain)
        int timeoutMs;
        const char* timeoutMessage;  ///< null: a time-out is not itself a failure
        const char* finiteMessage;
    };

    /** Makes the preset of one hostile case in a folder named prefix. */
    using HostilePresetWriter = std::function<juce::File (const HostileInputCase&, const juce::String& prefix)>;

    /** Renders each case through its preset. Whatever the run decides, an
        output it writes holds only finite samples; a sine's output peaks
        below fullScaleLimit. Folders come from folders, named
        "<prefix><name>_in" and "_out". */
    void runHostileInputCases (juce::UnitTest& suite, const ScopedCaseFolder& folders, const juce::String& prefix,
                               const std::vector<HostileInputCase>& cases, const HostilePresetWriter& writePreset,
                               float fullScaleLimit, const juce::String& fullScaleMessage);

    /** The preset loaded into a fresh graph (which also makes the nodes that
        live with the engine bridge): one expectation that the load
        succeeded, one that the graph has at least three nodes (nodesMessage). */
    std::unique_ptr<TestableSorvelNodeGraph> loadPresetIntoGraph (juce::UnitTest& suite, const juce::File& preset,
                                                                   const juce::String& nodesMessage);

    /** The node of type NodeType with the lowest id up to 256, or null. */
    template <typename NodeType>
    NodeType* findFirstNodeOfType (TestableSorvelNodeGraph& graph)
    {
        for (uint32_t id = 1; id <= 256; ++id)
            if (auto* node = dynamic_cast<NodeType*> (graph.getAudioNode (id)))
                return node;
        return nullptr;
    }
}
