#pragma once

namespace sorvel::app
{

/** Ends the process at once with code (no exit handlers, no destructors):
    this process's own crash marker goes (an orderly end leaves no record),
    the batch log stops being the current logger, and both console streams
    are flushed first. Every road of the entry side that ends the process
    itself ends here. */
[[noreturn]] void endProcessNow (int code);

} // namespace sorvel::app
