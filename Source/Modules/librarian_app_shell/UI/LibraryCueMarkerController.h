#pragma once

#include <sorvel_core/library/CueMarkerResolver.h>
#include <sorvel_ui_common/UI/IAssetPanel.h>
#include <atomic>
#include <functional>
#include <memory>

namespace librarian
{

/** The markers of the library's waveform view: resolves a file to its
    library row, reads its cue points, answers from the detection cache when
    the key still matches, otherwise runs the detector and stores its hits.
    The synchronous resolve runs on any thread but the audio thread; the
    asynchronous request, cancellation and destruction on the message thread. */
class LibraryCueMarkerController
{
public:
    /** Where a marker job that outlived its timeout is reported as an assertion. */
    static constexpr const char* kJobTimeoutAssertionFile = "Source/Modules/librarian_app_shell/UI/LibraryCueMarkerController.h";
    static constexpr int kJobTimeoutAssertionLine = __LINE__;

    using MarkersCallback = std::function<void (std::vector<sorvel::WaveformMarker>)>;
    using SensitivityProvider = std::function<double()>;

    /** What a running job and its delivery share with the controller; it
        outlives the controller while a job or a posted delivery holds it. */
    struct State
    {
        std::atomic<bool> shutdown { false };
        std::atomic<juce::int64> epoch { 0 };
        juce::WeakReference<juce::Component> panel;
        bool hasPanel = false;
        MarkersCallback onMarkers;
    };

    /** panel may be null (then results go to onMarkers without a panel
        check); an empty detect installs the transient detector; a set
        provider replaces params by the mapping of its value at once. */
    LibraryCueMarkerController (sorvel::library::LibraryDatabase& database, juce::ThreadPool& pool, sorvel::ui::IAssetPanel* panel,
                                MarkersCallback onMarkers, sorvel::dsp::MarkerDetectParams params,
                                sorvel::library::MarkerDetectFunction detect, SensitivityProvider sensitivityProvider);

    /** Marks the State shut down and stops the current job, waiting for as
        long as the job runs: it holds the database and the detector. */
    ~LibraryCueMarkerController();

    /** The markers to show for the file, on the calling thread. Empty for a
        missing file. */
    std::vector<sorvel::WaveformMarker> resolveMarkersForFile (const juce::File& file);

    /** Stops the current job and resolves the file on the pool; the result
        reaches onMarkers on the message thread unless a newer request, the
        shutdown or the panel's end came first. */
    void requestMarkersForFile (const juce::File& file);

    /** Cancels the current job and waits up to timeoutMs. On timeout the
        failure is logged and reported; with forgetOnFailure the call then
        keeps waiting until the pool has let the job go (never leaving it
        running on freed objects) and drops it. True when it stopped in time. */
    bool cancelCurrentJob (int timeoutMs, bool forgetOnFailure);

    /** The audio_files id of the file, or -1. */
    static juce::int64 resolveFileIdByPath (sorvel::library::LibraryDatabase& database, const juce::File& file);

    const sorvel::dsp::MarkerDetectParams& getParams() const noexcept { return params; }
    State& getState() noexcept { return *state; }

private:
    class MarkerJob;

    void refreshParamsFromProvider();

    sorvel::library::LibraryDatabase& db;
    juce::ThreadPool& pool;
    sorvel::dsp::MarkerDetectParams params;
    sorvel::library::MarkerDetectFunction detect;
    SensitivityProvider sensitivityProvider;
    std::shared_ptr<State> state;
    std::unique_ptr<MarkerJob> currentJob;

    JUCE_DECLARE_NON_COPYABLE (LibraryCueMarkerController)
};

} // namespace librarian
