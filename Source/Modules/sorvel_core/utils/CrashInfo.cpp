#include "CrashInfo.h"
#include "CrashHandler.h"
#include <cstring>

namespace sorvel
{

namespace
{
/** Hexadecimal value of a text; characters that are not hex digits are
    skipped, as the record's readers always did. */
std::uint64_t crashInfoHexValue (const juce::String& text)
{
    std::uint64_t value = 0;
    for (auto c : text)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (c);
        if (digit >= 0)
            value = (value << 4) | (std::uint64_t) digit;
    }
    return value;
}

/** Leading decimal digits (with a sign); 0 for text that is not a number. */
juce::int64 crashInfoDecimalValue (const juce::String& text)
{
    return text.getLargeIntValue();
}

constexpr juce::int64 crashInfoEarliestTime = 1577836800; // 2020-01-01 00:00:00 UTC
constexpr juce::int64 crashInfoLatestTime = 4102444800;   // 2100-01-01 00:00:00 UTC
} // namespace

CrashInfo CrashInfo::parse (const juce::String& markerText)
{
    CrashInfo info;
    if (! markerText.startsWith ("SORVEL_CRASH"))
        return info;

    for (auto rawLine : juce::StringArray::fromLines (markerText))
    {
        const auto line = rawLine.trim();
        auto valueAfter = [&line] (const char* key) { return line.substring ((int) std::strlen (key)).trim(); };

        if (line.startsWith ("signal:"))            info.signalNumber = (int) crashInfoDecimalValue (valueAfter ("signal:"));
        else if (line.startsWith ("exception:"))    info.exceptionCode = (std::uint32_t) crashInfoHexValue (valueAfter ("exception:"));
        else if (line.startsWith ("pid:"))          info.pid = (int) crashInfoDecimalValue (valueAfter ("pid:"));
        else if (line.startsWith ("time:"))
        {
            const auto t = crashInfoDecimalValue (valueAfter ("time:"));
            if (t >= crashInfoEarliestTime && t <= crashInfoLatestTime)
                info.crashTime = t;
        }
        else if (line.startsWith ("modulebase:"))   info.moduleBase = crashInfoHexValue (valueAfter ("modulebase:"));
        else if (line.startsWith ("module:"))       info.moduleName = valueAfter ("module:");
        else if (line.startsWith ("framecount:"))   info.frameCount = (int) crashInfoDecimalValue (valueAfter ("framecount:"));
        else if (line.startsWith ("version:"))      info.appVersion = valueAfter ("version:");
        else if (line.startsWith ("sigcode:"))      info.signalCode = (int) crashInfoDecimalValue (valueAfter ("sigcode:"));
        else if (line.startsWith ("faultaddr:"))
        {
            info.faultAddress = crashInfoHexValue (valueAfter ("faultaddr:"));
            info.hasFaultAddress = true;
        }
        else if (line.startsWith ("crashaddr:"))    info.crashAddress = crashInfoHexValue (valueAfter ("crashaddr:"));
        else if (line.startsWith ("accesstype:"))   info.accessType = valueAfter ("accesstype:");
        else if (line.startsWith ("arch:"))         info.arch = valueAfter ("arch:");
        else if (line.startsWith ("threadname:"))   info.threadName = valueAfter ("threadname:");
        else if (line.startsWith ("thread:"))       info.threadId = (std::uint32_t) crashInfoHexValue (valueAfter ("thread:"));
        else if (line.startsWith ("uptime:"))       info.uptimeSeconds = (int) crashInfoDecimalValue (valueAfter ("uptime:"));
        else if (line.startsWith ("reg_"))
        {
            const int colon = line.indexOfChar (':');
            if (colon > 4)
                info.registers[line.substring (4, colon)] = line.substring (colon + 1).trim();
        }
        else if (line.startsWith ("frame:"))        info.frames.push_back (crashInfoHexValue (valueAfter ("frame:")));
    }

    info.valid = (info.signalNumber != 0 || info.exceptionCode != 0) && info.crashTime > 0;

    if (info.frameCount > 0 && (int) info.frames.size() < info.frameCount)
        juce::Logger::writeToLog ("WARNING: CrashHandler: truncated stack trace - got " + juce::String ((int) info.frames.size())
                                  + " of " + juce::String (info.frameCount) + " frames");
    return info;
}

juce::String CrashInfo::getDescription() const
{
    if (exceptionCode != 0)
    {
        auto text = CrashHandler::getExceptionCodeName (exceptionCode);
        if (exceptionCode == 0xC0000005u && accessType.isNotEmpty())
            text << " (" << accessType << ")";
        return text;
    }

    if (signalNumber == 0)
        return "Unknown crash";

    auto text = CrashHandler::getSignalName (signalNumber);
    if (signalCode != 0)
        if (auto detail = CrashHandler::getSignalCodeDescription (signalNumber, signalCode); detail.isNotEmpty())
            text << " (" << detail << ")";
    return text;
}

} // namespace sorvel
