#include "server/SqliteStatement.h"

#include <limits>

#include "server/Log.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {

namespace {

// Enough of the statement to tell which one it was.
std::string Brief(const char* sql) {
    std::string s(sql);
    constexpr size_t Keep = 60;
    if (s.size() > Keep) s = s.substr(0, Keep) + "...";
    return s;
}

} // namespace

Statement::~Statement() {
    if (!_stmt) return;
    // A failure described already (and left unreset on the way out) comes back here: said once.
    if (const int rc = sqlite3_finalize(_stmt); rc != SQLITE_OK && !_failed)
        LogWarn("", "the data file's statement \"" + _sql + "\" ended with an error: " + sqlite3_errstr(rc));
}

bool Statement::Prepare(sqlite3* db, const char* sql, std::string* failures) {
    TB_ASSERT(!_stmt); // once
    _db = db;
    _sql = Brief(sql);
    if (failures) _failures = failures;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &_stmt, nullptr) == SQLITE_OK && _stmt) return true;
    Fail(sqlite3_errcode(db), "preparing");
    return false;
}

void Statement::Fail(int rc, const std::string& what) {
    _failed = true;
    const std::string reason = rc == sqlite3_errcode(_db) ? Message(_db) : sqlite3_errstr(rc);
    *_failures = what + " \"" + _sql + "\": " + reason;
}

Statement& Statement::Bound(int rc, int i) {
    if (rc != SQLITE_OK && _bindRc == SQLITE_OK) {
        _bindRc = rc;
        Fail(rc, "binding parameter " + std::to_string(i) + " of");
    }
    return *this;
}

Statement& Statement::Text(int i, std::string_view v) {
    // SQLite takes the length as an int: anything longer is refused here rather than cut.
    if (v.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return Bound(SQLITE_TOOBIG, i);
    return Bound(sqlite3_bind_text(_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC), i);
}

Statement& Statement::Int(int i, int64_t v) { return Bound(sqlite3_bind_int64(_stmt, i, v), i); }

Statement& Statement::Null(int i) { return Bound(sqlite3_bind_null(_stmt, i), i); }

int Statement::Step() {
    if (_bindRc != SQLITE_OK) return _bindRc;
    const int rc = sqlite3_step(_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc, "running");
    return rc;
}

bool Statement::Run() {
    const int rc = Step();
    const bool reset = Reset();
    return rc == SQLITE_DONE && reset;
}

bool Statement::Reset() {
    // After a failed step reset gives that step's code again: it is described already.
    const int rc = sqlite3_reset(_stmt);
    const int cleared = sqlite3_clear_bindings(_stmt);
    const bool ok = rc == SQLITE_OK && cleared == SQLITE_OK && _bindRc == SQLITE_OK;
    if (!_failed && rc != SQLITE_OK) Fail(rc, "resetting");
    if (!_failed && cleared != SQLITE_OK) Fail(cleared, "clearing the parameters of");
    _bindRc = SQLITE_OK;
    _failed = false;
    return ok;
}

std::string_view Statement::Column(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, i))) : std::string_view{};
}

std::string Message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

bool Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : Message(db);
    sqlite3_free(message);
    return false;
}

bool ExecTransaction(sqlite3* db, const char* sql, std::string& error) {
    if (!Exec(db, "BEGIN IMMEDIATE", error)) return false;
    if (Exec(db, sql, error) && Exec(db, "COMMIT", error)) return true;
    // A COMMIT that fails on a busy or full file leaves the transaction open; other failures end it.
    if (!sqlite3_get_autocommit(db)) {
        std::string why;
        if (!Exec(db, "ROLLBACK", why)) error += "; rolling back failed too: " + why;
    }
    return false;
}

bool RollBack(sqlite3* db, Statement& rollback, std::string& error) {
    if (sqlite3_get_autocommit(db)) return true;
    if (rollback.Run()) return true;
    error += "; rolling back failed too: " + rollback.Error();
    return false;
}

} // namespace Tinderbrisk::Server
