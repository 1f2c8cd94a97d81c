#include "RTDiagnosticLogger.h"

namespace sorvel
{

RTDiagnosticLogger& RTDiagnosticLogger::getInstance()
{
    static RTDiagnosticLogger instance;
    return instance;
}

void RTDiagnosticLogger::shutdown() noexcept
{
    if (! running.load())
        return;

    stopRequested = true;
    running = false;
}

uint32_t RTDiagnosticLogger::getParameterIdentifier (const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (namesLock);

    if (auto it = names.find (name); it != names.end())
        return it->second;

    names.emplace (name, nextIdentifier);
    return nextIdentifier++;
}

juce::String RTDiagnosticLogger::describe (uint16_t type)
{
    switch (type)
    {
        case 100: return "Core created";
        case 101: return "Core destroyed";
        case 102: return "Core prepared";
        case 200: return "Processing started";
        case 201: return "Processing completed";
        case 202: return "Processing skipped (bypassed)";
        case 203: return "Processing error";
        case 300: return "Parameter changed";
        case 301: return "Invalid parameter value";
        case 400: return "Buffer underrun detected";
        case 401: return "Buffer overrun detected";
        case 402: return "Latency spike";
        case 403: return "CPU load";
        case 404: return "Input node dropped processed audio";
        case 405: return "Input node received empty processed audio";
        case 500: return "DSP clipping detected";
        case 501: return "DSP silence detected";
        case 502: return "DSP gain change";
        case 600: return "Connection added to input";
        case 601: return "Connection removed from input";
        case 700: return "EQ Match: input is missing (EQ matching skipped)";
        case 701: return "EQ Match status";
        case 702: return "EQ Match SKIPPED";
        case 703: return "EQ Match APPLIED";
        default:  return {};
    }
}

} // namespace sorvel
