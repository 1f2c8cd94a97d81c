#include "TraceSwitches.h"
#include "SorvelLogging.h"

namespace sorvel
{

bool isCachedTraceValueOn (const char* rawValue)
{
    if (rawValue == nullptr)
        return false;

    auto value = juce::String (rawValue).trim();

    return value.isNotEmpty()
        && value != "0"
        && ! value.equalsIgnoreCase ("false")
        && ! value.equalsIgnoreCase ("off")
        && ! value.equalsIgnoreCase ("no");
}

static bool readCachedSwitch (const char* name)
{
    auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    return isCachedTraceValueOn (value.toRawUTF8());
}

bool isDtorTraceEnabled()
{
    static const bool enabled = readCachedSwitch ("SORVEL_DTOR_TRACE");
    return enabled;
}

bool isGraphTraceEnabled()
{
    static const bool enabled = readCachedSwitch ("SORVEL_GRAPH_TRACE");
    return enabled;
}

bool isVerboseLoggingEnabled()
{
    if (globalLogLevel.load() > 2)
        return true;

    static const char* const switches[] = {
        "SORVEL_INFO_LOGS", "SORVEL_VERBOSE_LOGS", "SORVEL_TRACE_LOGS",
        "SORVEL_STARTUP_TRACE", "SORVEL_HEADLESS_TRACE", "SORVEL_PARAMETER_TRACE",
        "SORVEL_EQ_MATCHER_TRACE", "SORVEL_EFFECT_CHAIN_TRACE", "SORVEL_UI_TRACE",
        "SORVEL_PRESET_TRACE", "SORVEL_AUDIO_ENGINE_TRACE", "SORVEL_AUDIO_PROCESSING_TRACE",
        "SORVEL_PLUGIN_SCAN_TRACE", "SORVEL_RENDER_TRACE"
    };

    for (auto* name : switches)
        if (isEnvFlagEnabled (name))
            return true;

    return isDtorTraceEnabled() || isGraphTraceEnabled();
}

} // namespace sorvel
