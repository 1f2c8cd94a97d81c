#pragma once

#include "AudioConcatenation.h"
#include "LibraryRootController.h"
#include <sorvel_core/library/CombineSource.h>
#include <sorvel_ui_common/UI/IAssetPanel.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace librarian
{

/** Joins two or more indexed library files into one new derived WAV file and
    records where it came from. Stage 1 resolves and hashes the sources, fixes
    the common format, names the output after the first source and a digest
    of the sources, concatenates them with boundary cues and bext pairs and
    appends the iXML provenance. Stage 2 registers the output folder as the
    managed root "Combined renders", waits until the indexer has a row for the
    new file, writes its derivation in one transaction and gives it the union
    of the sources' tags. A stage 2 failure deletes the committed output, so
    no unrecorded derived file stays behind (the indexer may already have
    listed it; that row then reads 'missing'). Message thread only. */
class LibraryCombineController
{
public:
    /** The label of the root that receives combined files. */
    static constexpr const char* kCombinedRootLabel = "Combined renders";

    /** The first line of the manifest whose digest names a combine. */
    static constexpr const char* kManifestHeader = "tolvane-combine-concat-v1";

    using StatusCallback = std::function<void (const juce::String&)>;

    /** What a whole combine reports. */
    struct Result
    {
        bool ok = false;
        juce::int64 derivativeId = -1;
        juce::File outputFile;         ///< stage 1's output, also on a stage 2 failure (then already deleted)
        juce::String error;
        juce::String warning;          ///< a non-fatal problem of a successful combine
    };

    using CombinedCallback = std::function<void (const Result&)>;

    /** What stage 1 produced. */
    struct Stage1Result
    {
        bool ok = false;
        juce::String error;
        std::vector<sorvel::library::CombineSource> sources;   ///< in the caller's order
        sorvel::library::CombineSpec spec;
        juce::StringPairArray metadata { false };              ///< bext pairs and the iXML document
        juce::File outputFile;
        ConcatResult concat;
    };

    /** What the controller's callers share with it; it outlives the
        controller while anyone holds it. */
    struct State
    {
        std::atomic<bool> cancelled { false };
        std::atomic<bool> shutdown { false };
        std::atomic<bool> running { false };
        juce::WeakReference<juce::Component> panel;
        StatusCallback onStatus;
        CombinedCallback onCombined;
    };

    /** Starts nothing. The panel may be null; the callbacks may be empty:
        onStatus hears the outcome text of each combine, onCombined the
        result of each successful one. The pool is the library's shared pool;
        the blocking combine runs no job on it. */
    LibraryCombineController (sorvel::library::LibraryDatabase& database, LibraryRootController& roots, juce::ThreadPool& pool,
                              const juce::File& outputFolder, sorvel::ui::IAssetPanel* panel, StatusCallback onStatus,
                              CombinedCallback onCombined);

    ~LibraryCombineController();

    /** Both stages on the calling thread, which must be the message thread:
        the wait for the derived row turns the message loop so that the
        indexer's reports and the root controller's timer run meanwhile. */
    Result combineBlockingForSmoke (const std::vector<juce::int64>& fileIds);

    /** Cancels what runs and refuses further combines. Nothing runs on the
        pool, so nothing is waited for. */
    void stopAll();

    /** Stage 1: resolves the ids into sources, writes the output and its
        provenance. The predicate is polled at the start, before each source
        and after the concatenation; the flag reaches the concatenation. No
        output file remains after a failure. */
    static Stage1Result combine (sorvel::library::LibraryDatabase& database, const std::vector<juce::int64>& fileIds,
                                 const juce::File& outputFolder, const std::function<bool()>& isCancelled,
                                 std::shared_ptr<std::atomic<bool>> cancelFlag);

    /** The common format of the sources (their rate, channels and depth);
        false with the error when a source cannot be read. */
    static bool probeSources (const std::vector<sorvel::library::CombineSource>& sources, sorvel::library::CombineSpec& spec,
                              juce::String& error);

    /** The manifest text whose SHA-256 is CombineSpec::sourceHash. */
    static juce::String buildManifest (const std::vector<sorvel::library::CombineSource>& sources, const sorvel::library::CombineSpec& spec);

    /** "<stem>__combine__<8 hex>.wav" in the folder (created when missing),
        with "_<n>" before ".wav" while the name is taken. The stem keeps
        ASCII letters, digits, "-" and "_" of the first source's name;
        empty gives "combined". */
    static juce::File makeOutputFileName (const juce::File& outputFolder, const std::vector<sorvel::library::CombineSource>& sources,
                                          const juce::String& sourceHash);

    State& getState() noexcept { return *state; }

private:
    static Result runStage2 (sorvel::library::LibraryDatabase& database, LibraryRootController& roots, const juce::File& outputFolder,
                             const Stage1Result& stage1, sorvel::ui::IAssetPanel* panel);

    static juce::int64 waitForDerivativeRow (sorvel::library::LibraryDatabase& database, LibraryRootController& roots,
                                             juce::int64 rootId, const juce::File& outputFolder, const juce::File& outputFile);

    static juce::Result writeDerivation (sorvel::library::LibraryDatabase& database, juce::int64 derivativeId,
                                         const std::vector<sorvel::library::CombineSource>& sources);

    sorvel::library::LibraryDatabase& db;
    LibraryRootController& rootController;
    juce::File outputFolder;
    std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (LibraryCombineController)
};

} // namespace librarian
