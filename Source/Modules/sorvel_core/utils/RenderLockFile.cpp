#include "RenderLockFile.h"
#include <sorvel_core/platform/Files.h>
#include <charconv>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

namespace sorvel
{

namespace
{
    /** Decimal digits with an optional leading minus sign, in range. */
    template <typename Int>
    bool parseStrictInteger (const juce::String& text, Int& result)
    {
        auto utf8 = text.toStdString();
        const char* begin = utf8.data();
        const char* end = begin + utf8.size();
        const char* digits = (begin != end && *begin == '-') ? begin + 1 : begin;

        if (digits == end)
            return false;

        for (auto* c = digits; c != end; ++c)
            if (*c < '0' || *c > '9')
                return false;

        auto [stop, error] = std::from_chars (begin, end, result);
        return error == std::errc() && stop == end;
    }

    constexpr juce::int64 maximumRenderDuration = 9223372036833175808LL; // leaves room for the six-hour grace
}

RenderLockFile RenderLockFile::parse (const juce::String& text)
{
    RenderLockFile record;
    bool hasUuid = false, hasHost = false, hasPid = false, hasStart = false, hasDuration = false;

    juce::StringArray lines;
    lines.addTokens (text, "\r\n", {});

    for (auto& line : lines)
    {
        const int equals = line.indexOfChar ('=');

        if (equals < 0)
            continue;

        const auto key = line.substring (0, equals);
        const auto value = line.substring (equals + 1);

        if (key == "uuid")
        {
            record.uuid = value;
            hasUuid = true;
        }
        else if (key == "hostname")
        {
            record.hostname = value;
            hasHost = true;
        }
        else if (key == "pid")
        {
            if (! parseStrictInteger (value, record.pid))
                return {};
            hasPid = true;
        }
        else if (key == "startEpochMs")
        {
            if (! parseStrictInteger (value, record.startEpochMs))
                return {};
            hasStart = true;
        }
        else if (key == "maxRenderDurationMs")
        {
            if (! parseStrictInteger (value, record.maxRenderDurationMs))
                return {};
            hasDuration = true;
        }
    }

    record.valid = hasUuid && hasHost && hasPid && hasStart && hasDuration
                && record.pid > 0
                && record.startEpochMs >= 0
                && record.maxRenderDurationMs >= 0
                && record.maxRenderDurationMs < maximumRenderDuration;

    return record;
}

juce::String RenderLockFile::toText() const
{
    juce::String text;
    text << "uuid=" << uuid << "\r\n"
         << "hostname=" << hostname << "\r\n"
         << "pid=" << pid << "\r\n"
         << "startEpochMs=" << startEpochMs << "\r\n"
         << "maxRenderDurationMs=" << maxRenderDurationMs << "\r\n";
    return text;
}

bool createLockedRenderSidecar (const juce::File& sidecar, const juce::String& uuid, juce::int64 maxRenderDurationMs, int& lockFd)
{
    RenderLockFile record;
    record.uuid = uuid;
    record.hostname = platform::hostName();
    record.pid = (int) ::getpid();
    record.startEpochMs = juce::Time::currentTimeMillis();
    record.maxRenderDurationMs = maxRenderDurationMs;

    lockFd = ::open (sidecar.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lockFd < 0)
        return false;
    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
        return false;
    const auto text = record.toText().toStdString();
    return ::write (lockFd, text.data(), text.size()) == (ssize_t) text.size();
}

} // namespace sorvel
