#include "ResourceSnapshot.h"
#include <dirent.h>
#include <set>
#include <unistd.h>

namespace sorvel::tests
{

namespace
{
// Names of the entries of a /proc folder, leaving out "." and ".." and the
// descriptor that reading the folder itself opens.
bool listProcEntries (const char* path, juce::StringArray& names)
{
    DIR* dir = ::opendir (path);
    if (dir == nullptr)
        return false;

    const int ownFd = ::dirfd (dir);
    const bool isFdFolder = juce::String (path).endsWith ("/fd");

    while (auto* entry = ::readdir (dir))
    {
        juce::String name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (isFdFolder && name.getIntValue() == ownFd)
            continue;
        names.add (name);
    }

    ::closedir (dir);
    return true;
}

juce::String readLinkTarget (const juce::String& path)
{
    char buffer[4096];
    auto n = ::readlink (path.toRawUTF8(), buffer, sizeof (buffer) - 1);
    if (n < 0)
        return "(unreadable)";
    buffer[n] = 0;
    return juce::String (juce::CharPointer_UTF8 (buffer));
}

juce::String threadKey (const juce::String& entry)
{
    auto bracket = entry.indexOfChar ('[');
    return (bracket >= 0 ? entry.substring (0, bracket) : entry).trim();
}

juce::StringArray diffByKey (const juce::StringArray& first, const juce::StringArray& second,
                             juce::String (*key) (const juce::String&))
{
    juce::StringArray result;
    if (first.isEmpty() || second.isEmpty())
        return result;

    std::set<juce::String> keys;
    for (auto& e : first)
        keys.insert (key (e));

    for (auto& e : second)
    {
        auto it = keys.find (key (e));
        if (it != keys.end())
            keys.erase (it);
        else
            result.add (e);
    }
    return result;
}

juce::String wholeEntry (const juce::String& e) { return e; }

juce::String describeCount (const char* label, int a, int b)
{
    if (a < 0 || b < 0 || a == b)
        return {};
    const int delta = b - a;
    return juce::String (label) + juce::String (a) + "->" + juce::String (b)
         + " (" + (delta > 0 ? "+" : "") + juce::String (delta) + ")";
}
} // namespace

int countProcessThreads()
{
    juce::StringArray names;
    return listProcEntries ("/proc/self/task", names) ? names.size() : -1;
}

int countProcessHandles()
{
    juce::StringArray names;
    return listProcEntries ("/proc/self/fd", names) ? names.size() : -1;
}

juce::StringArray listProcessThreadNames()
{
    juce::StringArray tids, result;
    if (! listProcEntries ("/proc/self/task", tids))
        return result;

    for (auto& tid : tids)
    {
        juce::File comm ("/proc/self/task/" + tid + "/comm");
        juce::String name;
        if (! comm.existsAsFile())
            name = "(inaccessible)";
        else
        {
            name = comm.loadFileAsString().trim();
            if (name.isEmpty())
                name = "(unnamed)";
        }
        result.add (name + " [tid=0x" + juce::String::toHexString (tid.getLargeIntValue()) + "]");
    }
    return result;
}

juce::StringArray listProcessHandleNames()
{
    juce::StringArray fds, result;
    if (! listProcEntries ("/proc/self/fd", fds))
        return result;

    for (auto& fd : fds)
        result.add ("fd " + fd + " -> " + readLinkTarget ("/proc/self/fd/" + fd));
    return result;
}

ResourceSnapshot ResourceSnapshot::capture()
{
    ResourceSnapshot s;
    s.threadCount = countProcessThreads();
    s.handleCount = countProcessHandles();
    s.timestampMs = juce::Time::currentTimeMillis();

    if (isThreadNameReportEnabled())
        s.threadNames = listProcessThreadNames();
    if (isHandleNameReportEnabled())
        s.handleNames = listProcessHandleNames();

    return s;
}

juce::String describeResourceDelta (const ResourceSnapshot& a, const ResourceSnapshot& b)
{
    juce::StringArray parts;
    parts.add (describeCount ("threads ", a.threadCount, b.threadCount));
    parts.add (describeCount ("fds ", a.handleCount, b.handleCount));
    parts.removeEmptyStrings();
    return parts.isEmpty() ? juce::String ("clean") : parts.joinIntoString (", ");
}

juce::StringArray diffThreadNames (const juce::StringArray& first, const juce::StringArray& second)
{
    return diffByKey (first, second, threadKey);
}

juce::StringArray diffHandleNames (const juce::StringArray& first, const juce::StringArray& second)
{
    return diffByKey (first, second, wholeEntry);
}

bool isLeakGuardSwitchValueOn (const juce::String& rawValue)
{
    return rawValue == "1" || rawValue.equalsIgnoreCase ("true");
}

bool isThreadNameReportEnabled()
{
    static const bool on = isLeakGuardSwitchValueOn (juce::SystemStats::getEnvironmentVariable ("SORVEL_LEAK_GUARD_THREAD_NAMES", {}));
    return on;
}

bool isHandleNameReportEnabled()
{
    static const bool on = isLeakGuardSwitchValueOn (juce::SystemStats::getEnvironmentVariable ("SORVEL_LEAK_GUARD_FD_NAMES", {}));
    return on;
}

} // namespace sorvel::tests
