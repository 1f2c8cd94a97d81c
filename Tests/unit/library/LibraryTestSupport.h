#pragma once

#include <juce_core/juce_core.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sorvel_core/library/LibraryDatabase.h>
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

/** The first column of the first row on an open handle, or "<none>". */
inline juce::String scalar (sorvel::library::LibraryDatabase& db, const juce::String& sql)
{
    return db.queryScalarText (sql).value_or ("<none>");
}

} // namespace sorvel::tests::library
