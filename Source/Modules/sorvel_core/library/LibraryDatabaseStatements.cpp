#include "private/LibraryDatabaseImpl.h"
#include "LibraryLog.h"

namespace sorvel::library
{
namespace
{
/** Finalizes a raw statement on every way out. */
struct StatementsFileStatementGuard
{
    sqlite3_stmt* stmt = nullptr;
    ~StatementsFileStatementGuard() { if (stmt != nullptr) sqlite3_finalize (stmt); }
};

/** Clears a flag on every way out of one transaction attempt. */
struct FlagGuard
{
    explicit FlagGuard (bool& f) : flag (f) { flag = true; }
    ~FlagGuard() { flag = false; }
    bool& flag;
};

/** The first keyword of a statement text, lower case, after white space and
    comments; empty when there is none (an unterminated block comment hides
    everything after it). */
juce::String leadingKeyword (const juce::String& sql)
{
    auto p = sql.getCharPointer();

    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (*p == '-' && p[1] == '-')
        {
            while (! p.isEmpty() && *p != '\n')
                ++p;
            continue;
        }

        if (*p == '/' && p[1] == '*')
        {
            p += 2;
            while (! p.isEmpty() && ! (*p == '*' && p[1] == '/'))
                ++p;
            if (p.isEmpty())
                return {};
            p += 2;
            continue;
        }

        break;
    }

    juce::String keyword;
    while (! p.isEmpty() && (juce::CharacterFunctions::isLetterOrDigit (*p) || *p == '_'))
        keyword += *p++;

    return keyword.toLowerCase();
}

/** The shared row-query routine of the handle and of WriteTxn. */
juce::Result runRowQuery (sqlite3* handle, const juce::String& sql, const juce::StringArray& binds,
                          const LibraryDatabase::RowCallback& onRow, LibraryDatabase::QueryStats* stats,
                          const juce::String& logPrefix, const juce::String& tag)
{
    auto stepFailure = [&] (const char* stepName)
    {
        throttledErrorLog (kDbComponent, tag, logPrefix + " " + stepName + " failed: " + juce::String::fromUTF8 (sqlite3_errmsg (handle))
                                                  + " ext=" + juce::String (sqlite3_extended_errcode (handle)));
        return juce::Result::fail (sqliteErrorForm (handle));
    };

    StatementsFileStatementGuard guard;
    if (sqlite3_prepare_v2 (handle, sql.toRawUTF8(), -1, &guard.stmt, nullptr) != SQLITE_OK)
        return stepFailure ("prepare");

    if (guard.stmt == nullptr)
        return juce::Result::ok(); // nothing but blanks or comments

    for (int i = 0; i < binds.size(); ++i)
        if (sqlite3_bind_text (guard.stmt, i + 1, binds[i].toRawUTF8(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            return stepFailure ("bind");

    const int columns = sqlite3_column_count (guard.stmt);
    int rc = SQLITE_DONE;

    try
    {
        while ((rc = sqlite3_step (guard.stmt)) == SQLITE_ROW)
        {
            juce::StringArray row;
            row.ensureStorageAllocated (columns);
            for (int c = 0; c < columns; ++c)
            {
                auto* text = reinterpret_cast<const char*> (sqlite3_column_text (guard.stmt, c));
                row.add (text != nullptr ? juce::String::fromUTF8 (text) : juce::String());
            }

            if (onRow != nullptr && ! onRow (row))
            {
                rc = SQLITE_DONE;
                break;
            }
        }
    }
    catch (const std::exception& e)
    {
        throttledErrorLog (kDbComponent, tag, logPrefix + " failed: " + juce::String::fromUTF8 (e.what()));
        return juce::Result::fail (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        throttledErrorLog (kDbComponent, tag, logPrefix + " failed: non-std exception from callback");
        return juce::Result::fail (logPrefix + ": non-std exception from callback");
    }

    if (stats != nullptr)
    {
        stats->fullScanSteps = sqlite3_stmt_status (guard.stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
        stats->sorts = sqlite3_stmt_status (guard.stmt, SQLITE_STMTSTATUS_SORT, 0);
        stats->autoIndexes = sqlite3_stmt_status (guard.stmt, SQLITE_STMTSTATUS_AUTOINDEX, 0);
    }

    if (rc != SQLITE_DONE)
        return stepFailure ("step");

    return juce::Result::ok();
}

std::optional<juce::String> scalarText (SQLite::Database& db, const juce::String& sql,
                                        const juce::String& logPrefix, const juce::String& tag)
{
    try
    {
        SQLite::Statement st (db, sql.toStdString());
        if (! st.executeStep())
            return std::nullopt;
        return juce::String::fromUTF8 (st.getColumn (0).getText());
    }
    catch (const SQLite::Exception& e)
    {
        throttledErrorLog (kDbComponent, tag, logPrefix + " failed: " + juce::String::fromUTF8 (e.what())
                                                  + " ext=" + juce::String (e.getExtendedErrorCode()));
    }
    catch (const std::exception& e)
    {
        throttledErrorLog (kDbComponent, tag, logPrefix + " failed: " + juce::String::fromUTF8 (e.what()));
    }
    return std::nullopt;
}

void bindRowAndRun (SQLite::Statement& st, const juce::StringArray& row)
{
    for (int i = 0; i < row.size(); ++i)
        st.bind (i + 1, row[i].toStdString());
    st.exec();
    st.reset();
    st.clearBindings();
}

juce::String retriesSuffix (int attempt)
{
    return attempt > 0 ? " after " + juce::String (attempt) + " retries" : juce::String();
}
} // namespace

//==============================================================================
// Handle operations

juce::Result LibraryDatabase::exec (const juce::String& sql)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr || ! impl->open.load()) return juce::Result::fail (kNotOpen);
    if (impl->readOnly.load())                     return juce::Result::fail (kReadOnlyRefusal);

    try
    {
        impl->db->exec (sql.toStdString());
        return juce::Result::ok();
    }
    catch (const SQLite::Exception& e) { return juce::Result::fail (exceptionForm (e)); }
    catch (const std::exception& e)    { return juce::Result::fail (juce::String::fromUTF8 (e.what())); }
}

std::optional<juce::String> LibraryDatabase::queryScalarText (const juce::String& sql)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr || ! impl->open.load())
        return std::nullopt;

    return scalarText (*impl->db, sql, "queryScalarText", "queryScalarText-failed");
}

juce::Result LibraryDatabase::queryRows (const juce::String& sql, const juce::StringArray& binds,
                                         RowCallback onRow, QueryStats* stats)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr || ! impl->open.load())
        return juce::Result::fail (kNotOpen);

    return runRowQuery (impl->db->getHandle(), sql, binds, onRow, stats, "queryRows", "queryRows-failed");
}

juce::Result LibraryDatabase::insertRows (const juce::String& sql, const std::vector<juce::StringArray>& rows)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr || ! impl->open.load()) return juce::Result::fail (kNotOpen);
    if (impl->readOnly.load())                     return juce::Result::fail (kReadOnlyRefusal);

    for (int attempt = 0;; ++attempt)
    {
        try
        {
            SQLite::Transaction txn (*impl->db, SQLite::TransactionBehavior::IMMEDIATE);
            SQLite::Statement st (*impl->db, sql.toStdString());
            for (const auto& row : rows)
                bindRowAndRun (st, row);
            txn.commit();
            return juce::Result::ok();
        }
        catch (const SQLite::Exception& e)
        {
            if (isBusyCode (e.getErrorCode()) && attempt < kMaxBusyRetries)
            {
                ++impl->busyRetries;
                libraryInfoLog (kDbComponent, "busy retry " + juce::String (attempt + 1) + "/3 (whole-unit, BEGIN IMMEDIATE rolled back)");
                sleepBeforeBusyRetry();
                continue;
            }

            throttledErrorLog (kDbComponent, "insertRows-failed", "insertRows failed" + retriesSuffix (attempt) + ": "
                                                                      + juce::String::fromUTF8 (e.what()) + " ext=" + juce::String (e.getExtendedErrorCode()));
            return juce::Result::fail (exceptionForm (e));
        }
        catch (const std::exception& e)
        {
            throttledErrorLog (kDbComponent, "insertRows-failed", "insertRows failed: " + juce::String::fromUTF8 (e.what()));
            return juce::Result::fail (juce::String::fromUTF8 (e.what()));
        }
    }
}

int LibraryDatabase::userVersion()
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr)
        return -1;

    try
    {
        return impl->readUserVersion();
    }
    catch (const SQLite::Exception& e)
    {
        throttledErrorLog (kDbComponent, "userVersion-failed", "userVersion failed: " + juce::String::fromUTF8 (e.what())
                                                                   + " ext=" + juce::String (e.getExtendedErrorCode()));
    }
    catch (const std::exception& e)
    {
        throttledErrorLog (kDbComponent, "userVersion-failed", "userVersion failed: " + juce::String::fromUTF8 (e.what()));
    }
    return -1;
}

bool LibraryDatabase::tableExists (const juce::String& name)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    if (impl->db == nullptr)
        return false;

    try
    {
        SQLite::Statement st (*impl->db, "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?");
        st.bind (1, name.toStdString());
        return st.executeStep();
    }
    catch (const SQLite::Exception& e)
    {
        throttledErrorLog (kDbComponent, "tableExists-failed", "tableExists failed: " + juce::String::fromUTF8 (e.what())
                                                                   + " ext=" + juce::String (e.getExtendedErrorCode()));
    }
    catch (const std::exception& e)
    {
        throttledErrorLog (kDbComponent, "tableExists-failed", "tableExists failed: " + juce::String::fromUTF8 (e.what()));
    }
    return false;
}

juce::Result LibraryDatabase::runInWriteTransaction (WriteCallback callback)
{
    std::lock_guard<HandleMutex> guard (impl->mutex);
    auto& s = *impl;

    if (s.db == nullptr || ! s.open.load()) return juce::Result::fail (kNotOpen);
    if (s.readOnly.load())                  return juce::Result::fail (kReadOnlyRefusal);
    if (s.inWriteTransaction)
        return juce::Result::fail ("runInWriteTransaction: a transaction is already open on this connection (no nesting)");

    const juce::String tag ("runInWriteTransaction-failed");

    for (int attempt = 0;; ++attempt)
    {
        try
        {
            SQLite::Transaction txn (*s.db, SQLite::TransactionBehavior::IMMEDIATE);
            FlagGuard inTxn (s.inWriteTransaction);
            WriteTxn writeTxn (s);

            auto result = callback != nullptr ? callback (writeTxn) : juce::Result::ok();
            if (result.failed())
                return result; // rolled back by txn's destructor

            txn.commit();
            return juce::Result::ok();
        }
        catch (const SQLite::Exception& e)
        {
            if (isBusyCode (e.getErrorCode()) && attempt < kMaxBusyRetries)
            {
                ++s.busyRetries;
                libraryInfoLog (kDbComponent, "busy retry " + juce::String (attempt + 1)
                                                  + "/3 (runInWriteTransaction whole-closure, BEGIN IMMEDIATE rolled back)");
                sleepBeforeBusyRetry();
                continue;
            }

            throttledErrorLog (kDbComponent, tag, "runInWriteTransaction failed" + retriesSuffix (attempt) + ": "
                                                      + juce::String::fromUTF8 (e.what()) + " ext=" + juce::String (e.getExtendedErrorCode()));
            return juce::Result::fail (exceptionForm (e));
        }
        catch (const std::exception& e)
        {
            throttledErrorLog (kDbComponent, tag, "runInWriteTransaction failed: " + juce::String::fromUTF8 (e.what()));
            return juce::Result::fail (juce::String::fromUTF8 (e.what()));
        }
        catch (...)
        {
            throttledErrorLog (kDbComponent, tag, "runInWriteTransaction failed: non-std exception from closure");
            return juce::Result::fail ("runInWriteTransaction: non-std exception from closure");
        }
    }
}

//==============================================================================
// WriteTxn

juce::Result LibraryDatabase::WriteTxn::exec (const juce::String& sql)
{
    static const juce::StringArray transactionControl { "begin", "commit", "end", "rollback", "savepoint", "release" };
    if (transactionControl.contains (leadingKeyword (sql)))
        return juce::Result::fail ("WriteTxn::exec: transaction-control statements are not allowed inside runInWriteTransaction");

    auto* handle = impl->db->getHandle();
    StatementsFileStatementGuard guard;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2 (handle, sql.toRawUTF8(), -1, &guard.stmt, &tail) != SQLITE_OK)
        return juce::Result::fail (sqliteErrorForm (handle));

    if (tail != nullptr && juce::String::fromUTF8 (tail).trim().isNotEmpty())
        return juce::Result::fail ("WriteTxn::exec: multiple statements are not allowed (single prepared statement only)");

    if (guard.stmt == nullptr)
        return juce::Result::ok();

    int rc;
    while ((rc = sqlite3_step (guard.stmt)) == SQLITE_ROW) {}

    return rc == SQLITE_DONE ? juce::Result::ok() : juce::Result::fail (sqliteErrorForm (handle));
}

juce::Result LibraryDatabase::WriteTxn::execBatch (const juce::String& sql, const std::vector<juce::StringArray>& rows)
{
    try
    {
        SQLite::Statement st (*impl->db, sql.toStdString());
        for (const auto& row : rows)
            bindRowAndRun (st, row);
        return juce::Result::ok();
    }
    catch (const SQLite::Exception& e) { return juce::Result::fail (exceptionForm (e)); }
    catch (const std::exception& e)    { return juce::Result::fail (juce::String::fromUTF8 (e.what())); }
}

juce::Result LibraryDatabase::WriteTxn::insertRowWithBlob (const juce::String& sql, const juce::StringArray& textBinds,
                                                           int blobParamIndex, const void* blob, int blobSize)
{
    auto* handle = impl->db->getHandle();
    auto sqliteFailure = [handle] (const char* stepName)
    {
        return juce::Result::fail ("insertRowWithBlob " + juce::String (stepName) + " failed: "
                                   + juce::String::fromUTF8 (sqlite3_errmsg (handle))
                                   + " [ext=" + juce::String (sqlite3_extended_errcode (handle)) + "]");
    };

    StatementsFileStatementGuard guard;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2 (handle, sql.toRawUTF8(), -1, &guard.stmt, &tail) != SQLITE_OK)
        return sqliteFailure ("prepare");

    if (tail != nullptr && juce::String::fromUTF8 (tail).trim().isNotEmpty())
        return juce::Result::fail ("insertRowWithBlob: multiple statements are not allowed (single prepared statement only)");

    const int params = guard.stmt != nullptr ? sqlite3_bind_parameter_count (guard.stmt) : 0;
    if (blobParamIndex < 1 || blobParamIndex > params)
        return juce::Result::fail ("insertRowWithBlob: blobParamIndex " + juce::String (blobParamIndex)
                                   + " out of range (statement has " + juce::String (params) + " params)");

    if (textBinds.size() != params - 1)
        return juce::Result::fail ("insertRowWithBlob: textBinds count " + juce::String (textBinds.size())
                                   + " must equal params-1 (" + juce::String (params - 1) + ")");

    int next = 0;
    for (int p = 1; p <= params; ++p)
    {
        if (p == blobParamIndex)
            continue;
        if (sqlite3_bind_text (guard.stmt, p, textBinds[next++].toRawUTF8(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            return sqliteFailure ("bind-text");
    }

    const int rcBlob = blob != nullptr ? sqlite3_bind_blob (guard.stmt, blobParamIndex, blob, juce::jmax (blobSize, 0), SQLITE_TRANSIENT)
                                       : sqlite3_bind_null (guard.stmt, blobParamIndex);
    if (rcBlob != SQLITE_OK)
        return sqliteFailure ("bind-blob");

    int rc;
    while ((rc = sqlite3_step (guard.stmt)) == SQLITE_ROW) {}

    return rc == SQLITE_DONE ? juce::Result::ok() : sqliteFailure ("step");
}

std::optional<juce::String> LibraryDatabase::WriteTxn::queryScalarText (const juce::String& sql)
{
    return scalarText (*impl->db, sql, "WriteTxn::queryScalarText", "txn-queryScalarText-failed");
}

juce::Result LibraryDatabase::WriteTxn::queryRows (const juce::String& sql, const juce::StringArray& binds, RowCallback onRow)
{
    return runRowQuery (impl->db->getHandle(), sql, binds, onRow, nullptr, "WriteTxn::queryRows", "txn-queryRows-failed");
}

} // namespace sorvel::library
