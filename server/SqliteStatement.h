#pragma once
// A prepared SQLite statement that checks every return code: a bind that fails (a value past the
// connection's length limit, say) fails the step that follows it instead of running it with a missing
// value, and a failed step or reset says which statement failed and why. The data file's only door to
// SQLite besides Exec; only the store's files include it.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Tinderbrisk::Server {

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Finalizes; an error that shows only here is logged.
    ~Statement();

    // Failures are described into *failures when given (one place for the statements of one
    // connection), else into Error().
    bool Prepare(sqlite3* db, const char* sql, std::string* failures = nullptr);
    Statement& Text(int i, std::string_view v);
    Statement& Int(int i, int64_t v);
    Statement& Null(int i);
    // SQLITE_ROW or SQLITE_DONE on success; after a failed bind, that bind's code without stepping.
    int Step();
    // Runs a statement that returns no rows; resets it either way. True only when it ran to its end.
    bool Run();
    // Ready for the next binds; false when the statement's last step had failed or the reset does.
    bool Reset();
    std::string_view Column(int i) const;
    bool IsNull(int i) const { return sqlite3_column_type(_stmt, i) == SQLITE_NULL; }
    int64_t ColumnInt(int i) const { return sqlite3_column_int64(_stmt, i); }
    const std::string& Error() const { return *_failures; }

private:
    Statement& Bound(int rc, int i);
    void Fail(int rc, const std::string& what);

    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
    std::string _sql;
    int _bindRc = SQLITE_OK; // the first failed bind since the last reset
    bool _failed = false;    // a failure was described since the last reset
    std::string _error;
    std::string* _failures = &_error;
};

// The connection's last error; "out of memory" without a connection.
std::string Message(sqlite3* db);
// Runs one or more statements without results; false with SQLite's reason.
bool Exec(sqlite3* db, const char* sql, std::string& error);
// Runs sql as one transaction, all of it or none: a failed statement or COMMIT is rolled back.
bool ExecTransaction(sqlite3* db, const char* sql, std::string& error);
// Ends a failed transaction, if SQLite has not ended it already; false (the reason added to error) when
// the rollback fails too.
bool RollBack(sqlite3* db, Statement& rollback, std::string& error);

} // namespace Tinderbrisk::Server
