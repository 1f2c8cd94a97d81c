#include "LibraryCueMarkerController.h"
#include <sorvel_core/library/LibraryLog.h>

namespace librarian
{
using namespace sorvel::library;

namespace
{
constexpr int kCueMarkerTeardownTimeoutMs = 10000;
} // namespace

/** One asynchronous resolve. Holds the database and the detector by
    reference through the controller, which never frees them while the
    pool still runs the job. */
class LibraryCueMarkerController::MarkerJob : public juce::ThreadPoolJob
{
public:
    MarkerJob (LibraryDatabase& database, std::shared_ptr<State> sharedState, juce::File fileToResolve,
               sorvel::dsp::MarkerDetectParams detectParams, const MarkerDetectFunction& detector, juce::int64 jobEpoch)
        : juce::ThreadPoolJob ("LibraryCueMarkers"), db (database), state (std::move (sharedState)), file (std::move (fileToResolve)),
          params (detectParams), detect (detector), epoch (jobEpoch)
    {
    }

    std::atomic<bool> cancelled { false };

    /** Resolves, then posts the markers to the message thread while the
        request is still the newest one. */
    JobStatus runJob() override
    {
        auto isCurrent = [this] { return ! cancelled.load() && ! state->shutdown.load() && state->epoch.load() == epoch; };
        if (! isCurrent())
            return jobHasFinished;

        const auto inFile = cueMarkersToWaveformMarkers (readCueMarkers (file));
        auto markers = resolveMarkersWithCache (db, file, params, detect, inFile, &cancelled, isCurrent);
        if (! isCurrent())
            return jobHasFinished;

        juce::MessageManager::callAsync ([st = state, e = epoch, list = std::move (markers)]() mutable
        {
            if (st->shutdown.load() || st->epoch.load() != e)
                return;
            if (st->hasPanel && st->panel.get() == nullptr)
                return;
            if (st->onMarkers)
                st->onMarkers (std::move (list));
        });
        return jobHasFinished;
    }

private:
    LibraryDatabase& db;
    std::shared_ptr<State> state;
    const juce::File file;
    const sorvel::dsp::MarkerDetectParams params;
    const MarkerDetectFunction& detect;
    const juce::int64 epoch;
};

LibraryCueMarkerController::LibraryCueMarkerController (LibraryDatabase& database, juce::ThreadPool& threadPool, sorvel::ui::IAssetPanel* panel,
                                                        MarkersCallback onMarkers, sorvel::dsp::MarkerDetectParams initialParams,
                                                        MarkerDetectFunction detectFunction, SensitivityProvider provider)
    : db (database), pool (threadPool), params (initialParams), detect (std::move (detectFunction)),
      sensitivityProvider (std::move (provider)), state (std::make_shared<State>())
{
    state->onMarkers = std::move (onMarkers);
    state->panel = panel;
    state->hasPanel = panel != nullptr;
    refreshParamsFromProvider();
    if (! detect)
        detect = [] (const juce::File& f, const sorvel::dsp::MarkerDetectParams& p, const std::atomic<bool>* cancel)
        { return sorvel::dsp::detectTransientMarkers (f, p, cancel); };
}

LibraryCueMarkerController::~LibraryCueMarkerController()
{
    state->shutdown.store (true);
    cancelCurrentJob (kCueMarkerTeardownTimeoutMs, true);
    currentJob.reset();
}

void LibraryCueMarkerController::refreshParamsFromProvider()
{
    if (sensitivityProvider)
        params = sorvel::dsp::markerDetectParamsForSensitivity (sensitivityProvider());
}

juce::int64 LibraryCueMarkerController::resolveFileIdByPath (LibraryDatabase& database, const juce::File& file)
{
    return resolveLibraryFileIdByPath (database, file);
}

std::vector<sorvel::WaveformMarker> LibraryCueMarkerController::resolveMarkersForFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    const auto inFile = cueMarkersToWaveformMarkers (readCueMarkers (file));
    refreshParamsFromProvider();
    return resolveMarkersWithCache (db, file, params, detect, inFile, nullptr, [] { return true; });
}

void LibraryCueMarkerController::requestMarkersForFile (const juce::File& file)
{
    const auto epoch = state->epoch.fetch_add (1) + 1;
    cancelCurrentJob (kCueMarkerTeardownTimeoutMs, true);
    if (state->shutdown.load() || ! file.existsAsFile())
        return;
    refreshParamsFromProvider();
    currentJob = std::make_unique<MarkerJob> (db, state, file, params, detect, epoch);
    pool.addJob (currentJob.get(), false);
}

bool LibraryCueMarkerController::cancelCurrentJob (int timeoutMs, bool forgetOnFailure)
{
    if (currentJob == nullptr)
        return true;

    currentJob->cancelled.store (true);
    if (pool.removeJob (currentJob.get(), true, timeoutMs))
    {
        currentJob.reset();
        return true;
    }

    throttledErrorLog ("LibraryCueMarkerController", "removejob-timeout",
                       "a marker job did not stop within " + juce::String (timeoutMs) + " ms");
    sorvelLogAssertion (kJobTimeoutAssertionFile, kJobTimeoutAssertionLine);
    if (! forgetOnFailure)
        return false;

    // The job still runs on the database and the detector that our owner is
    // about to free: wait for it however long it takes, then drop it.
    while (! pool.removeJob (currentJob.get(), true, timeoutMs))
    {
    }
    currentJob.reset();
    return false;
}

} // namespace librarian
