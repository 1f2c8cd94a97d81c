#include "ProcessEnd.h"
#include "ConsoleOutput.h"
#include "StandaloneBatchLog.h"
#include <sorvel_core/utils/CrashHandler.h>
#include <cstdlib>

namespace sorvel::app
{

void endProcessNow (int code)
{
    // A marker with a record is only ever written by a dying process; an
    // orderly end deletes its own (empty) one and nobody else's.
    sorvel::CrashHandler::shutdown();
    // The logger object is never destroyed (nothing runs after _Exit), but
    // nothing may log through it once the process has begun to end.
    StandaloneBatchLog::detach();
    flushConsole();
    std::_Exit (code);
}

} // namespace sorvel::app
