#include "Debug.h"
#include "SorvelLogging.h"

namespace sorvel
{

static const char* levelName (int level)
{
    switch (level)
    {
        case 0:  return "INFO";
        case 1:  return "WARN";
        case 2:  return "ERROR";
        default: return "";
    }
}

juce::String Debug::Entry::toString() const
{
    juce::String line;
    line << time.toString (true, true, true, true) << " [" << levelName (level) << "] ";

    if (component.isNotEmpty())
        line << "[" << component << "] ";

    return line + message;
}

Debug& Debug::getInstance()
{
    static Debug instance;
    return instance;
}

static bool isInformationLoggingOn()
{
    static const bool on = isEnvFlagEnabled ("SORVEL_INFO_LOGS") || isEnvFlagEnabled ("SORVEL_VERBOSE_LOGS");
    return on;
}

void Debug::add (const juce::String& message, int level, const juce::String& component)
{
    Entry entry { message, component, level, juce::Time::getCurrentTime() };
    const bool passOn = level != 0 || isInformationLoggingOn();

    const juce::ScopedLock sl (lock);
    entries.add (entry);

    // Removing shrinks the storage once it is more than twice the count.
    if (entries.size() > capacity)
        entries.remove (0);

    if (passOn)
        juce::Logger::writeToLog (entry.toString());
}

juce::Array<Debug::Entry> Debug::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

int Debug::getEntryCount() const
{
    const juce::ScopedLock sl (lock);
    return entries.size();
}

void Debug::clear()
{
    const juce::ScopedLock sl (lock);
    entries.clearQuick();
    entries.minimiseStorageOverheads();
}

} // namespace sorvel
