/*
 * Keeps rooms, running match records and finished replays in one SQLite file. Open creates or
 * checks the file and its schema, then prepares the statements that the other methods reuse for
 * the life of the store. Apply writes a batch of changes in one transaction, and Load joins each
 * room's header and tick lines back into one record. Apply, Load and Prune share the writer's
 * connection without a lock, so they must not overlap; Replay has a read-only connection of its
 * own under a mutex. DefaultDataPath picks the file's place when the caller wants the default.
 */
#include "SqliteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Tinderbrisk::Server {

namespace {

// rooms: one row per open room, its state and, while a match runs, its record's header; ticks: the
// running records' tick lines; replays: finished records by id, with the time they ended.
const char* const Schema = R"(
CREATE TABLE rooms(code TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, header TEXT) WITHOUT ROWID;
CREATE TABLE ticks(code TEXT NOT NULL, tick INTEGER NOT NULL, line TEXT NOT NULL,
                   PRIMARY KEY(code, tick)) WITHOUT ROWID;
CREATE TABLE replays(id TEXT PRIMARY KEY NOT NULL, ended INTEGER NOT NULL, record TEXT NOT NULL);
CREATE INDEX replays_by_end ON replays(ended);
PRAGMA user_version = 1;
)";

// Owns one prepared statement. It cannot be copied, since two owners would finalize the same
// handle; one that was never prepared holds null, which sqlite3_finalize ignores.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(_stmt); }

    // Call once per object: a second call would overwrite the handle without finalizing the first.
    bool Prepare(sqlite3* db, const char* sql) {
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &_stmt, nullptr) == SQLITE_OK;
    }
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so v's buffer must
    // stay alive and unchanged until Reset. Parameter numbers start at 1, while those of result
    // columns start at 0.
    Statement& Text(int i, std::string_view v) {
        sqlite3_bind_text(_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    Statement& Int(int i, int64_t v) {
        sqlite3_bind_int64(_stmt, i, v);
        return *this;
    }
    Statement& Null(int i) {
        sqlite3_bind_null(_stmt, i);
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE on success.
    int Step() { return sqlite3_step(_stmt); }
    // Runs a statement that returns no rows; resets it either way.
    bool Run() {
        const int rc = sqlite3_step(_stmt);
        Reset();
        return rc == SQLITE_DONE;
    }
    // sqlite3_reset alone keeps the bindings, which would leave pointers to the caller's strings
    // in a statement that lives on. Resetting a query also ends its read.
    void Reset() {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }
    // The view points into SQLite's memory and is good only until the next Step or Reset; copy it
    // before that. The text is fetched before its length because the fetch may convert the value
    // and so change its size. NULL reads as an empty view, so use IsNull to tell the two apart.
    std::string_view Column(int i) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, i));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, i))) : std::string_view{};
    }
    bool IsNull(int i) const { return sqlite3_column_type(_stmt, i) == SQLITE_NULL; }
    int64_t ColumnInt(int i) const { return sqlite3_column_int64(_stmt, i); }

private:
    sqlite3_stmt* _stmt = nullptr;
};

// SQLite leaves the handle null when it cannot even allocate the connection.
std::string Message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Can run several statements in one string, as Schema needs; a prepared Statement takes just the
// first. The message is SQLite's allocation, so it is copied before being freed.
bool Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : Message(db);
    sqlite3_free(message);
    return false;
}

void CloseDb(sqlite3*& db) {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
}

} // namespace

// Statements belong to the connection they were prepared on: GetReplay to Read, the others to Db.
// Neither connection has a SQLite mutex of its own (SQLITE_OPEN_NOMUTEX), so a new use of Read has
// to hold ReadMutex, and a new use of Db has to stay off other threads while the writer may run.
struct SqliteRoomStore::Impl {
    std::string Path;
    sqlite3* Db = nullptr;   // the writer's
    sqlite3* Read = nullptr; // for replays, from any thread, under ReadMutex
    std::mutex ReadMutex;

    Statement Begin, Commit, Rollback;
    Statement PutState, SetHeader, ClearHeader, AddTick, DropTicks, DropRoom, PutReplay, PruneReplays;
    Statement AllRooms, RoomTicks;
    Statement GetReplay;

    // close_v2 lets the connections go once the statements (destroyed after this body) are finalized.
    ~Impl() {
        CloseDb(Db);
        CloseDb(Read);
    }
};

SqliteRoomStore::SqliteRoomStore(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
SqliteRoomStore::~SqliteRoomStore() = default;

std::unique_ptr<SqliteRoomStore> SqliteRoomStore::Open(const std::string& path, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->Path = path;
    auto fail = [&](const std::string& what) {
        error = path + ": " + what;
        return nullptr;
    };
    // Created owner-only before SQLite sees it: the file holds the seats' token digests and the replay
    // ids. SQLite gives its -wal and -shm files the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
    ::close(fd);
    // No SQLITE_OPEN_CREATE is needed: the file exists by now, and SQLite takes an empty one as an
    // empty database. A failed open can still leave a handle, which ~Impl closes.
    if (sqlite3_open_v2(path.c_str(), &impl->Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return fail("cannot open: " + Message(impl->Db));
    sqlite3_extended_result_codes(impl->Db, 1);
    // A reader holding the file a moment (a backup, the replay connection) is waited for, not failed on.
    sqlite3_busy_timeout(impl->Db, 5000);
    std::string why;
    // The first statement to read the file is where a file that is not a database shows.
    if (!Exec(impl->Db, "PRAGMA journal_mode=WAL", why)) return fail("not a usable SQLite database (" + why + ")");
    // In WAL mode this does not sync at each commit: a commit outlives a crash of the process, but
    // a power loss may undo the latest ones, leaving the database consistent.
    if (!Exec(impl->Db, "PRAGMA synchronous=NORMAL", why)) return fail(why);
    int version = -1;
    bool empty = true;
    {
        Statement s;
        if (!s.Prepare(impl->Db, "PRAGMA user_version") || s.Step() != SQLITE_ROW)
            return fail("not a usable SQLite database (" + Message(impl->Db) + ")");
        version = static_cast<int>(s.ColumnInt(0));
        Statement t;
        if (!t.Prepare(impl->Db, "SELECT count(*) FROM sqlite_schema") || t.Step() != SQLITE_ROW)
            return fail("not a usable SQLite database (" + Message(impl->Db) + ")");
        empty = t.ColumnInt(0) == 0;
    }
    // Only a file with version 0 and no tables counts as new; version 0 with tables belongs to
    // something else and is refused below. The schema sets user_version inside the same
    // transaction, so tables and version appear together or not at all.
    if (version == 0 && empty) {
        if (!Exec(impl->Db, "BEGIN IMMEDIATE", why)) return fail(why);
        if (!Exec(impl->Db, Schema, why) || !Exec(impl->Db, "COMMIT", why)) return fail("cannot create tables: " + why);
    } else if (version != SchemaVersion) {
        return fail("the database has schema version " + std::to_string(version) + "; this server reads version " +
                    std::to_string(SchemaVersion) + " (use another --data file, or --data none)");
    }
    Impl& d = *impl;
    // Preparing also checks that the tables and columns exist, so this has to follow the schema
    // step. PutState updates a conflicting row in place because INSERT OR REPLACE would delete it
    // first and lose the running match's header.
    const bool ok = d.Begin.Prepare(d.Db, "BEGIN IMMEDIATE") && d.Commit.Prepare(d.Db, "COMMIT") &&
                    d.Rollback.Prepare(d.Db, "ROLLBACK") &&
                    d.PutState.Prepare(d.Db,
                                       "INSERT INTO rooms(code, state) VALUES(?1, ?2) "
                                       "ON CONFLICT(code) DO UPDATE SET state = excluded.state") &&
                    d.SetHeader.Prepare(d.Db, "UPDATE rooms SET header = ?2 WHERE code = ?1") &&
                    d.ClearHeader.Prepare(d.Db, "UPDATE rooms SET header = NULL WHERE code = ?1") &&
                    d.AddTick.Prepare(d.Db, "INSERT OR REPLACE INTO ticks(code, tick, line) VALUES(?1, ?2, ?3)") &&
                    d.DropTicks.Prepare(d.Db, "DELETE FROM ticks WHERE code = ?1") &&
                    d.DropRoom.Prepare(d.Db, "DELETE FROM rooms WHERE code = ?1") &&
                    d.PutReplay.Prepare(d.Db, "INSERT OR REPLACE INTO replays(id, ended, record) VALUES(?1, ?2, ?3)") &&
                    d.PruneReplays.Prepare(d.Db, "DELETE FROM replays WHERE ended < ?1") &&
                    d.AllRooms.Prepare(d.Db, "SELECT code, state, header FROM rooms ORDER BY code") &&
                    d.RoomTicks.Prepare(d.Db, "SELECT tick, line FROM ticks WHERE code = ?1 ORDER BY tick");
    if (!ok) return fail("the database's tables are not this server's (" + Message(d.Db) + ")");
    if (sqlite3_open_v2(path.c_str(), &d.Read, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        !d.GetReplay.Prepare(d.Read, "SELECT record FROM replays WHERE id = ?1 AND ended >= ?2"))
        return fail("cannot open for reading: " + Message(d.Read));
    sqlite3_busy_timeout(d.Read, 2000);
    return std::unique_ptr<SqliteRoomStore>(new SqliteRoomStore(std::move(impl)));
}

// The writes run in the order given and stop at the first failure, so a batch is kept whole or not
// at all. BEGIN IMMEDIATE takes the write lock up front, so waiting for another writer happens
// before anything is changed.
bool SqliteRoomStore::Apply(std::span<const RoomWrite> writes, std::string& error) {
    Impl& d = *_impl;
    if (!d.Begin.Run()) {
        error = "cannot begin a transaction: " + Message(d.Db);
        return false;
    }
    bool ok = true;
    for (const RoomWrite& w : writes) {
        switch (w.What) {
            case RoomWrite::Kind::State: ok = d.PutState.Text(1, w.Code).Text(2, w.Text).Run(); break;
            // Old ticks go first, or those of a longer earlier match would follow the new ones.
            // SetHeader is an UPDATE, which succeeds without changing anything when the room has
            // no row, so the room's State has to be written before this.
            case RoomWrite::Kind::BeginMatch:
                ok = d.DropTicks.Text(1, w.Code).Run() && d.SetHeader.Text(1, w.Code).Text(2, w.Text).Run();
                break;
            case RoomWrite::Kind::Tick: ok = d.AddTick.Text(1, w.Code).Int(2, w.Tick).Text(3, w.Text).Run(); break;
            case RoomWrite::Kind::EndMatch:
                ok = d.PutReplay.Text(1, w.Replay).Int(2, w.Time).Text(3, w.Text).Run() &&
                     d.DropTicks.Text(1, w.Code).Run() && d.ClearHeader.Text(1, w.Code).Run();
                break;
            case RoomWrite::Kind::Drop:
                ok = d.DropTicks.Text(1, w.Code).Run() && d.DropRoom.Text(1, w.Code).Run();
                break;
        }
        if (!ok) break;
    }
    if (ok && d.Commit.Run()) return true;
    // The message is read before the rollback, whose own result would replace it. The rollback
    // also covers a failed COMMIT, since a transaction left open would make the next BEGIN fail.
    // Its result is ignored because SQLite may already have rolled back by itself.
    error = "cannot write: " + Message(d.Db);
    d.Rollback.Run();
    return false;
}

bool SqliteRoomStore::Load(std::vector<LoadedRoom>& rooms, std::string& error) {
    Impl& d = *_impl;
    rooms.clear();
    int rc;
    while ((rc = d.AllRooms.Step()) == SQLITE_ROW) {
        LoadedRoom r;
        r.Code = d.AllRooms.Column(0);
        r.State = d.AllRooms.Column(1);
        if (!d.AllRooms.IsNull(2)) r.Record = d.AllRooms.Column(2);
        rooms.push_back(std::move(r));
    }
    d.AllRooms.Reset();
    if (rc != SQLITE_DONE) {
        error = d.Path + ": cannot read the rooms: " + Message(d.Db);
        return false;
    }
    for (LoadedRoom& r : rooms) {
        // No header means no match is running, so the room is in the lobby and its ticks are not
        // read.
        if (r.Record.empty()) continue;
        d.RoomTicks.Text(1, r.Code);
        // Ticks must run 0, 1, 2 and so on. With 0, 1 and 3 stored, the third row is compared with
        // 2 and the record ends after tick 1.
        int64_t expected = 0;
        while ((rc = d.RoomTicks.Step()) == SQLITE_ROW) {
            // A gap would shift every later tick; the record's reader refuses the numbers anyway.
            if (d.RoomTicks.ColumnInt(0) != expected++) break;
            const std::string_view line = d.RoomTicks.Column(1);
            // The reader refuses a record past its bound; stop reading well before memory does.
            if (r.Record.size() + line.size() > (size_t{8} << 20)) break;
            r.Record += line;
        }
        d.RoomTicks.Reset();
        // SQLITE_ROW here means the loop stopped early at a gap or at the 8 MiB limit. That is not
        // a read error: the shortened record is passed on, and the other rooms still load.
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            error = d.Path + ": cannot read the record of room " + r.Code + ": " + Message(d.Db);
            return false;
        }
    }
    return true;
}

// Callers on different threads take turns, since they share one statement and its bindings. The
// text is copied into out before Reset invalidates the column. A read error gives the same empty
// result as an unknown or too old id.
std::optional<std::string> SqliteRoomStore::Replay(std::string_view id, int64_t since) {
    Impl& d = *_impl;
    std::lock_guard lock(d.ReadMutex);
    d.GetReplay.Text(1, id).Int(2, since);
    std::optional<std::string> out;
    if (d.GetReplay.Step() == SQLITE_ROW) out.emplace(d.GetReplay.Column(0));
    d.GetReplay.Reset();
    return out;
}

// Runs outside Apply's transaction, as a single statement that commits by itself. A record that
// ended exactly at before stays.
bool SqliteRoomStore::Prune(int64_t before, std::string& error) {
    Impl& d = *_impl;
    if (d.PruneReplays.Int(1, before).Run()) return true;
    error = "cannot forget old replays: " + Message(d.Db);
    return false;
}

namespace {

// Makes one level only, so the parent must exist. Mode 0700 applies to a new folder; an existing
// one keeps its permissions.
bool MakeFolder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace

// Returns an empty string with error set on failure. A relative XDG_STATE_HOME is passed over in
// favour of HOME: with HOME=/home/user the result is /home/user/.local/state/tinderbrisk/rooms.db.
// Folders are made from the top down because MakeFolder adds one level at a time; the database
// file itself is left to Open.
std::string DefaultDataPath(std::string& error) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local";
        if (!MakeFolder(base, error)) return {};
        base += "/state";
    } else {
        error = "neither XDG_STATE_HOME nor HOME is set: give --data PATH (or --data none)";
        return {};
    }
    if (!MakeFolder(base, error)) return {};
    const std::string folder = base + "/tinderbrisk";
    if (!MakeFolder(folder, error)) return {};
    return folder + "/rooms.db";
}

} // namespace Tinderbrisk::Server
