// The pending-crash record a dead process left in the crash-dumps folder, as
// the next start reads it: the pending check, the parse and the one-line
// description. A cut or foreign record must read as well as a whole one.
#include "FuzzSupport.h"
#include <sorvel_core/utils/CrashHandler.h>
#include <sorvel_core/utils/CrashReportStore.h>

namespace
{
/** Swallows the parser's warnings so a long run does not flood the log. */
struct CrashMarkerQuietLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static CrashMarkerQuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);

    sorvel::fuzz::scratchFolder(); // the crash-dumps folder below the scratch configuration
    const auto marker = sorvel::CrashReportStore::getPendingMarkerFile();
    marker.getParentDirectory().createDirectory();
    marker.replaceWithData (data, size);

    sorvel::CrashHandler::hasPendingCrashMarker();
    const auto info = sorvel::CrashHandler::parseCrashMarker();
    info.getDescription();
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
