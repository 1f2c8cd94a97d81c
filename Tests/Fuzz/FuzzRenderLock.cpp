// A render lock record (the ".lock" sidecar next to a scratch or staging
// file) as the orphan sweeper reads it, possibly written by another host.
// A record that parses as valid must survive its own text unchanged.
#include "FuzzSupport.h"
#include <sorvel_core/utils/RenderLockFile.h>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto record = sorvel::RenderLockFile::parse (sorvel::fuzz::inputText (data, size));
    if (! record.valid)
        return 0;

    const auto again = sorvel::RenderLockFile::parse (record.toText());
    if (! again.valid || again.uuid != record.uuid || again.hostname != record.hostname || again.pid != record.pid
        || again.startEpochMs != record.startEpochMs || again.maxRenderDurationMs != record.maxRenderDurationMs)
        std::abort();
    return 0;
}
