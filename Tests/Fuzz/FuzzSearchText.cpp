// What a user types into the library search: the scope parser, then the
// free text through the full-text sanitiser. The sanitiser promises a MATCH
// expression FTS5 always accepts, so the expression is run against an
// in-memory table made with the library's word tokenizer; a query error is a
// fault of the sanitiser.
#include "FuzzSupport.h"
#include <sorvel_core/library/FtsMatchQuery.h>
#include <sorvel_core/library/SearchSyntaxParser.h>
#include <sqlite3.h>
#include <cstdio>
#include <cstdlib>

namespace
{
/** One in-memory FTS5 table, made on first use. */
sqlite3* searchTextDatabase()
{
    static sqlite3* db = []
    {
        sqlite3* handle = nullptr;
        if (sqlite3_open (":memory:", &handle) != SQLITE_OK
            || sqlite3_exec (handle,
                             "CREATE VIRTUAL TABLE words USING fts5(filename, notes, tokenize = 'porter unicode61 remove_diacritics 2');"
                             "INSERT INTO words VALUES ('rain on roof', 'wind_gust 01');",
                             nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return handle;
    }();
    return db;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto parsed = sorvel::library::SearchSyntaxParser::parse (sorvel::fuzz::inputText (data, size));
    const auto expression = sorvel::library::sanitizeFtsMatchQuery (parsed.freeText.trim());
    if (expression.isEmpty())
        return 0;

    sqlite3_stmt* statement = nullptr;
    auto code = sqlite3_prepare_v2 (searchTextDatabase(), "SELECT count(*) FROM words WHERE words MATCH ?1", -1, &statement, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_bind_text (statement, 1, expression.toRawUTF8(), -1, SQLITE_TRANSIENT);
    if (code == SQLITE_OK)
        code = sqlite3_step (statement);
    sqlite3_finalize (statement);

    if (code != SQLITE_ROW)
    {
        std::fprintf (stderr, "FTS5 refused the sanitised expression [%s]: %s\n", expression.toRawUTF8(),
                      sqlite3_errmsg (searchTextDatabase()));
        std::abort();
    }
    return 0;
}
