#include "LeakGuardReportWriter.h"
#include <sorvel_core/utils/PathResolution.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace sorvel::tests
{

namespace
{
std::mutex reportLock;
}

juce::File LeakGuardReportWriter::getReportFile()
{
    static std::once_flag once;
    static juce::File file;

    std::call_once (once, []
    {
        auto value = juce::SystemStats::getEnvironmentVariable ("SORVEL_LEAK_GUARD_REPORT", {});
        if (value.isNotEmpty())
            file = sorvel::resolvePathToFile (value);
    });
    return file;
}

juce::String LeakGuardReportWriter::formatSuiteLine (const juce::String& suiteName, const juce::String& category,
                                                     const ResourceSnapshot& before, const ResourceSnapshot& after)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("suite", suiteName);
    o->setProperty ("category", category);
    o->setProperty ("thread_before", before.threadCount);
    o->setProperty ("thread_after", after.threadCount);
    o->setProperty ("thread_delta", after.threadCount - before.threadCount);
    o->setProperty ("fd_before", before.handleCount);
    o->setProperty ("fd_after", after.handleCount);
    o->setProperty ("fd_delta", after.handleCount - before.handleCount);
    o->setProperty ("duration_ms", after.timestampMs - before.timestampMs);
    o->setProperty ("timestamp_ms", after.timestampMs);
    return juce::JSON::toString (juce::var (o), true, 15);
}

void LeakGuardReportWriter::appendSuiteLine (const juce::String& suiteName, const juce::String& category,
                                             const ResourceSnapshot& before, const ResourceSnapshot& after)
{
    auto file = getReportFile();
    if (file == juce::File())
        return;

    const auto line = formatSuiteLine (suiteName, category, before, after) + "\n";

    {
        const std::lock_guard<std::mutex> lock (reportLock);
        file.getParentDirectory().createDirectory();
    }

    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    const auto* bytes = line.toRawUTF8();
    [[maybe_unused]] auto written = ::write (fd, bytes, std::strlen (bytes));
    ::close (fd);
}

} // namespace sorvel::tests
