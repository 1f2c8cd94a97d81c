#include "ScanStatusText.h"

namespace sorvel::library
{

juce::String scanStatusText (const ScanProgress& progress)
{
    switch (progress.state)
    {
        case ScanState::Complete: return "Indexed " + juce::String (progress.filesIndexed) + " files";
        case ScanState::Failed:   return "Scan failed";
        case ScanState::Running:
        case ScanState::Paused:   break;
    }

    return "Scanning... " + juce::String (progress.filesIndexed) + " indexed";
}

} // namespace sorvel::library
