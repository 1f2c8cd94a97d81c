#include "LibraryStatementHelpers.h"
#include "LibraryLog.h"

namespace sorvel::library
{

juce::Result runOneStatement (LibraryDatabase& db, const juce::String& sql, const juce::StringArray& binds)
{
    return db.runInWriteTransaction ([&] (LibraryDatabase::WriteTxn& txn) { return runOneStatement (txn, sql, binds); });
}

juce::Result runOneStatement (LibraryDatabase::WriteTxn& txn, const juce::String& sql, const juce::StringArray& binds)
{
    return txn.execBatch (sql, { binds });
}

std::optional<juce::String> firstCell (LibraryDatabase::WriteTxn& txn, const juce::String& sql,
                                       const juce::StringArray& binds, juce::Result& result)
{
    std::optional<juce::String> cell;
    result = txn.queryRows (sql, binds, [&cell] (const juce::StringArray& row)
    {
        if (! row.isEmpty())
            cell = row[0];
        return false;
    });
    return cell;
}

bool readRows (LibraryDatabase& db, const juce::String& operation, const juce::String& sql,
               const juce::StringArray& binds, LibraryDatabase::RowCallback onRow)
{
    const auto result = db.queryRows (sql, binds, std::move (onRow));
    if (result.wasOk())
        return true;

    throttledErrorLog ("LibraryDatabase", operation + "-failed", operation + " failed: " + result.getErrorMessage());
    return false;
}

} // namespace sorvel::library
