#pragma once

#include "LibraryDatabase.h"

namespace sorvel::library
{

/** Runs one statement with one row of text binds in a write transaction of
    its own: the shape of every single-statement writer of the library. */
juce::Result runOneStatement (LibraryDatabase& db, const juce::String& sql, const juce::StringArray& binds);

/** Inside a transaction: one statement with one row of text binds. */
juce::Result runOneStatement (LibraryDatabase::WriteTxn& txn, const juce::String& sql, const juce::StringArray& binds);

/** Inside a transaction: the first cell of the first row of a bound query, or
    no value when there is no row. A failed query comes back in `result`. */
std::optional<juce::String> firstCell (LibraryDatabase::WriteTxn& txn, const juce::String& sql,
                                       const juce::StringArray& binds, juce::Result& result);

/** The reader side of the library's operations: a failed query writes the
    operation's throttled error line ("<operation> failed: <error>", tag
    "<operation>-failed") and reports false, so the caller returns its default. */
bool readRows (LibraryDatabase& db, const juce::String& operation, const juce::String& sql,
               const juce::StringArray& binds, LibraryDatabase::RowCallback onRow);

} // namespace sorvel::library
