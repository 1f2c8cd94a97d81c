#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** The process-wide, bounded list of recent diagnostic messages that the
    in-app log viewer shows. Warnings and errors also go to the framework's
    logger at once; information messages only when SORVEL_INFO_LOGS or
    SORVEL_VERBOSE_LOGS is on (read once per process).

    Any thread may add, read or clear. Lines are passed to the logger while
    the lock is held, so a logger must never wait for a thread that is adding
    here (the lock is recursive: the same thread may add again). */
class Debug
{
public:
    /** One retained message. Level: 0 information, 1 warning, 2 error. */
    struct Entry
    {
        juce::String message;
        juce::String component;
        int level = 0;
        juce::Time time;

        /** Date and time, " [", the level name, "] ", the component in
            brackets when present, then the message. */
        juce::String toString() const;
    };

    static constexpr int capacity = 1000;

    static Debug& getInstance();

    /** Appends a message, dropping the oldest beyond the capacity. */
    void add (const juce::String& message, int level, const juce::String& component);

    /** A copy of all entries, oldest first. */
    juce::Array<Entry> getEntries() const;

    int getEntryCount() const;

    /** Removes every entry and releases their storage. */
    void clear();

private:
    Debug() = default;

    juce::CriticalSection lock;
    juce::Array<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE (Debug)
};

} // namespace sorvel
