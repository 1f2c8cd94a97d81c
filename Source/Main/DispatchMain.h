#pragma once

namespace sorvel::app
{

/** Decides from the arguments and the environment which mode of the
    executable runs (help, test listings, a test run in one or two passes)
    and returns the exit code, or ends the process itself. Runs once, on the
    main thread, before anything else. argv may be null when argc is 0. */
int dispatchMain (int argc, const char* const* argv);

} // namespace sorvel::app
