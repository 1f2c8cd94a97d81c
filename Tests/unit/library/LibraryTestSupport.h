#pragma once

#include <juce_core/juce_core.h>
#include <algorithm>
#include <mutex>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sorvel_core/library/LibraryDatabase.h>
#include <sorvel_core/library/LibraryLog.h>
#include "TestHelpers/ScopedTestFolder.h"
#include "Utils/TestPaths.h"

namespace sorvel::tests::library
{

/** The helper suite that the two-process cases run in a child process. */
inline constexpr const char* kChildHelperSuiteName = "LibraryDatabase Child Helper";
inline constexpr const char* kChildRoleVariable = "SORVEL_LIBRARY_TEST_CHILD_ROLE";
inline constexpr const char* kChildDatabaseVariable = "SORVEL_LIBRARY_TEST_CHILD_DB";
inline constexpr const char* kChildHandshakeVariable = "SORVEL_LIBRARY_TEST_CHILD_HANDSHAKE";

/** The first column of the first row through a plain connection of its own
    (not the handle under test); empty when there is no row. */
inline juce::String rawScalar (const juce::File& dbFile, const juce::String& sql)
{
    SQLite::Database db (dbFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st (db, sql.toStdString());
    return st.executeStep() ? juce::String::fromUTF8 (st.getColumn (0).getText()) : juce::String();
}

/** What the sqlite3 tool prints for "PRAGMA integrity_check" ("ok") and
    "PRAGMA foreign_key_check" (nothing), asked through a plain connection of
    its own, so a suite can check every database it leaves behind. */
inline void expectDatabaseIntact (juce::UnitTest& test, const juce::File& dbFile)
{
    SQLite::Database db (dbFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement integrity (db, "PRAGMA integrity_check");
    juce::StringArray integrityLines;
    while (integrity.executeStep())
        integrityLines.add (juce::String::fromUTF8 (integrity.getColumn (0).getText()));
    test.expect (integrityLines == juce::StringArray { "ok" }, "integrity_check: " + integrityLines.joinIntoString (" | "));

    SQLite::Statement foreignKeys (db, "PRAGMA foreign_key_check");
    juce::StringArray violations;
    while (foreignKeys.executeStep())
        violations.add (juce::String::fromUTF8 (foreignKeys.getColumn (0).getText()) + " row " + juce::String (foreignKeys.getColumn (1).getInt64()));
    test.expect (violations.isEmpty(), "foreign_key_check: " + violations.joinIntoString (", "));
}

/** Replaces the library clock for one scope (tests that need equal or chosen times). */
struct ScopedLibraryClock
{
    explicit ScopedLibraryClock (std::function<juce::int64()> clock) { sorvel::library::setLibraryClock (std::move (clock)); }
    ~ScopedLibraryClock() { sorvel::library::setLibraryClock ({}); }
};

/** The first column of the first row on an open handle, or "<none>". */
inline juce::String scalar (sorvel::library::LibraryDatabase& db, const juce::String& sql)
{
    return db.queryScalarText (sql).value_or ("<none>");
}

/** The resident memory of this process in kB (VmRSS of /proc/self/status), or -1. */
inline juce::int64 residentKilobytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

/** Collects the log lines written while it is installed (any thread) and
    passes each on to the logger it replaced. */
struct ScopedLogCapture : juce::Logger
{
    ScopedLogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~ScopedLogCapture() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            lines.add (message);
        }
        if (previous != nullptr)
            Forward::pass (*previous, message);
    }

    /** The captured lines that contain all the given fragments. */
    juce::StringArray linesContaining (const juce::StringArray& fragments)
    {
        const std::lock_guard<std::mutex> guard (lock);
        juce::StringArray found;
        for (auto& line : lines)
            if (std::all_of (fragments.begin(), fragments.end(), [&line] (auto& f) { return line.contains (f); }))
                found.add (line);
        return found;
    }

    /** A logger's logMessage is protected: a member pointer taken through a
        derived class that does not override it reaches it on another logger. */
    struct Forward : juce::Logger
    {
        static void pass (juce::Logger& to, const juce::String& message)
        {
            void (juce::Logger::*log) (const juce::String&) = &Forward::logMessage;
            (to.*log) (message);
        }
    };

    juce::Logger* previous;
    std::mutex lock;
    juce::StringArray lines;
};

} // namespace sorvel::tests::library
