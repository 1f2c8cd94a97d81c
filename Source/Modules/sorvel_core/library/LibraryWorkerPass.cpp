#include "LibraryWorkerPass.h"

namespace sorvel::library
{

void LibraryWorkerPass::run (LibraryDatabase& db, juce::int64 rootId) const
{
    juce::String rootPath;
    const auto resolved = queryActiveRootPath (db, rootId, rootPath);
    if (resolved.failed() || rootPath.isEmpty())
    {
        logError ("root-resolve-failed", resolved.failed()
                      ? "root resolution failed (rootId=" + juce::String (rootId) + "): " + resolved.getErrorMessage()
                      : juce::String ("no active root row"));
        report (LibraryPassState::Failed);
        return;
    }

    const juce::File root (rootPath);
    juce::int64 lastId = 0;
    std::vector<ClaimedFile> claimed;
    for (;;)
    {
        if (shouldStop())
        {
            report (LibraryPassState::Paused);
            return;
        }

        const auto claimResult = claim (lastId, claimed);
        if (claimResult.failed())
        {
            logError ("claim-query-failed", "claim query failed: " + claimResult.getErrorMessage());
            report (LibraryPassState::Failed);
            return;
        }
        if (claimed.empty())
        {
            report (LibraryPassState::Complete);
            return;
        }

        // Moved past the whole claim before any file is handled, so a skipped
        // file is not claimed again in this pass.
        for (auto& c : claimed)
            lastId = juce::jmax (lastId, c.fileId);

        bool stopped = false;
        for (auto& c : claimed)
        {
            if (shouldStop())
            {
                stopped = true;
                break;
            }
            const auto file = root.getChildFile (c.relativePath);
            if (! file.existsAsFile())
                continue;
            if (! processFile (c, file))
            {
                stopped = true;
                break;
            }
        }

        if (hasQueued())
        {
            const auto written = flushQueued();
            if (written.failed())
            {
                logError ("flush-failed", "batch flush failed: " + written.getErrorMessage());
                report (LibraryPassState::Failed);
                return;
            }
            report (LibraryPassState::Running);
        }

        if (stopped)
        {
            report (LibraryPassState::Paused);
            return;
        }
    }
}

} // namespace sorvel::library
