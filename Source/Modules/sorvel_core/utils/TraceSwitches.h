#pragma once

namespace sorvel
{

/** True when any kind of verbose logging is on: a global level above 2, one
    of the global or per-area switches, or the cached tear-down and graph
    switches. Used by components that filter whole lines. */
bool isVerboseLoggingEnabled();

/** SORVEL_DTOR_TRACE, read once per process. Any non-empty value other than
    "0", "false", "off" or "no" switches it on. */
bool isDtorTraceEnabled();

/** SORVEL_GRAPH_TRACE, read once per process, with the same wide reading as
    isDtorTraceEnabled. */
bool isGraphTraceEnabled();

/** The wide reading of the two cached switches, for one raw value. */
bool isCachedTraceValueOn (const char* rawValue);

} // namespace sorvel
