#include "server/SqliteStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "server/Log.h"
#include "server/SqliteStatement.h"

namespace Tinderbrisk::Server {

namespace {

// rooms: one row per open room, its state and, while a match runs, its record's header (or its record
// so far, when rewritten whole) and the first of the ticks rows that follow it; ticks: the running
// records' tick lines in the order written, so that a commit of many rooms' ticks appends to the end
// of one table instead of touching a page for each room; replays: finished records by id, with the
// time they ended. A ticks row belongs to the running match of its room when its seq is at or past
// the room's first; the rows before the oldest first are no running match's and are swept away.
const char* const Schema = R"(
CREATE TABLE rooms(code TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, header TEXT, first INTEGER) WITHOUT ROWID;
CREATE INDEX rooms_by_first ON rooms(first) WHERE first IS NOT NULL;
CREATE TABLE ticks(seq INTEGER PRIMARY KEY, code TEXT NOT NULL, tick INTEGER NOT NULL, line TEXT NOT NULL);
CREATE TABLE replays(id TEXT PRIMARY KEY NOT NULL, ended INTEGER NOT NULL, record TEXT NOT NULL);
CREATE INDEX replays_by_end ON replays(ended);
PRAGMA user_version = 2;
)";

// Rooms a start could not bring back, kept as the file held them for whoever looks into it; a file
// without the table reads the same (a server of before it ignores the table).
const char* const SetAsideTable =
    "CREATE TABLE IF NOT EXISTS set_aside(code TEXT NOT NULL, state TEXT NOT NULL, record TEXT NOT NULL, "
    "reason TEXT NOT NULL, since INTEGER NOT NULL)";

// Version 1 kept the tick lines keyed by room and tick: the same lines, in the rooms' order.
const char* const FromVersion1 = R"(
CREATE TABLE ticks_v2(seq INTEGER PRIMARY KEY, code TEXT NOT NULL, tick INTEGER NOT NULL, line TEXT NOT NULL);
INSERT INTO ticks_v2(code, tick, line) SELECT code, tick, line FROM ticks ORDER BY code, tick;
ALTER TABLE rooms ADD COLUMN first INTEGER;
CREATE INDEX ticks_v2_by_code ON ticks_v2(code);
UPDATE rooms SET first = (SELECT min(seq) FROM ticks_v2 WHERE ticks_v2.code = rooms.code) WHERE header IS NOT NULL;
DROP INDEX ticks_v2_by_code;
DROP TABLE ticks;
ALTER TABLE ticks_v2 RENAME TO ticks;
CREATE INDEX rooms_by_first ON rooms(first) WHERE first IS NOT NULL;
PRAGMA user_version = 2;
)";

// Tick lines written between two sweeps of the rows no running match needs.
constexpr int64_t SweepEvery = 4096;
// The reader refuses a record past its bound; reading stops well before memory does.
constexpr size_t MaxRecordBytes = size_t{8} << 20;

void CloseDb(sqlite3*& db) {
    // close_v2 defers the closing until the statements are finalized; it fails only on a misuse.
    if (db && sqlite3_close_v2(db) != SQLITE_OK)
        LogWarn("", "the data file's connection did not close: " + Message(db));
    db = nullptr;
}

} // namespace

struct SqliteRoomStore::Impl {
    std::string Path;
    sqlite3* Db = nullptr;   // the writer's
    sqlite3* Read = nullptr; // for replays, from any thread, under ReadMutex
    std::mutex ReadMutex;
    // What the writer's statements last failed on, and the reader's.
    std::string Failure, ReadFailure;

    Statement Begin, Commit, Rollback;
    Statement PutState, SetHeader, ClearHeader, AddTick, SetFirst, DropRoom, PutReplay, PruneReplays;
    Statement OldestFirst, SweepTicks, AllRooms, TicksFrom, UnpinnedRooms;
    Statement GetReplay;
    Statement PutAside, AllAside;
    // The running records as the last Load read them, for Settle to write back whole.
    std::vector<std::pair<std::string, std::string>> LoadedRecords;

    // Running matches with no ticks row yet since their header was written: the next tick line of
    // one of them sets its first. Rebuilt from the file when a commit fails.
    std::unordered_set<std::string> Unpinned;
    int64_t AddedSinceSweep = 0;

    bool Sweep();
    bool ReadUnpinned();
    // Rolls a failed write back and rereads what the file holds; the reasons go to error.
    void Undo(std::string& error);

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
    if (sqlite3_open_v2(path.c_str(), &impl->Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return fail("cannot open: " + Message(impl->Db));
    // A reader holding the file a moment (a backup, the replay connection) is waited for, not failed on.
    if (sqlite3_extended_result_codes(impl->Db, 1) != SQLITE_OK || sqlite3_busy_timeout(impl->Db, 5000) != SQLITE_OK)
        return fail("cannot set up the connection: " + Message(impl->Db));
    std::string why;
    // The first statement to read the file is where a file that is not a database shows.
    if (!Exec(impl->Db, "PRAGMA journal_mode=WAL", why)) return fail("not a usable SQLite database (" + why + ")");
    if (!Exec(impl->Db, "PRAGMA synchronous=NORMAL", why)) return fail(why);
    // Pages damaged on the disk are found here, before any room is read from them or written over.
    {
        Statement check;
        if (!check.Prepare(impl->Db, "PRAGMA quick_check(1)") || check.Step() != SQLITE_ROW)
            return fail("not a usable SQLite database (" + check.Error() + ")");
        const std::string verdict(check.Column(0));
        if (verdict != "ok") return fail("the database is damaged (" + verdict + ")");
        check.Reset();
    }
    int version = -1;
    bool empty = true;
    {
        Statement s;
        if (!s.Prepare(impl->Db, "PRAGMA user_version") || s.Step() != SQLITE_ROW)
            return fail("not a usable SQLite database (" + s.Error() + ")");
        version = static_cast<int>(s.ColumnInt(0));
        Statement t;
        if (!t.Prepare(impl->Db, "SELECT count(*) FROM sqlite_schema") || t.Step() != SQLITE_ROW)
            return fail("not a usable SQLite database (" + t.Error() + ")");
        empty = t.ColumnInt(0) == 0;
        if (!s.Reset() || !t.Reset()) return fail("not a usable SQLite database (" + s.Error() + t.Error() + ")");
    }
    if (version == 0 && empty) {
        if (!ExecTransaction(impl->Db, Schema, why)) return fail("cannot create tables: " + why);
    } else if (version == 1) {
        if (!ExecTransaction(impl->Db, FromVersion1, why))
            return fail("the database's tables are not this server's (" + why + ")");
    } else if (version != SchemaVersion) {
        return fail("the database has schema version " + std::to_string(version) + "; this server reads version " +
                    std::to_string(SchemaVersion) + " (use another --data file, or --data none)");
    }
    if (!Exec(impl->Db, SetAsideTable, why)) return fail("cannot add the table of rooms set aside: " + why);
    Impl& d = *impl;
    const bool ok =
        d.Begin.Prepare(d.Db, "BEGIN IMMEDIATE", &d.Failure) && d.Commit.Prepare(d.Db, "COMMIT", &d.Failure) &&
        d.Rollback.Prepare(d.Db, "ROLLBACK", &d.Failure) &&
        d.PutState.Prepare(d.Db,
                           "INSERT INTO rooms(code, state) VALUES(?1, ?2) "
                           "ON CONFLICT(code) DO UPDATE SET state = excluded.state",
                           &d.Failure) &&
        d.SetHeader.Prepare(d.Db, "UPDATE rooms SET header = ?2, first = NULL WHERE code = ?1", &d.Failure) &&
        d.ClearHeader.Prepare(d.Db, "UPDATE rooms SET header = NULL, first = NULL WHERE code = ?1", &d.Failure) &&
        d.AddTick.Prepare(d.Db, "INSERT INTO ticks(code, tick, line) VALUES(?1, ?2, ?3)", &d.Failure) &&
        d.SetFirst.Prepare(d.Db, "UPDATE rooms SET first = ?2 WHERE code = ?1 AND header IS NOT NULL", &d.Failure) &&
        d.DropRoom.Prepare(d.Db, "DELETE FROM rooms WHERE code = ?1", &d.Failure) &&
        d.PutReplay.Prepare(d.Db, "INSERT OR REPLACE INTO replays(id, ended, record) VALUES(?1, ?2, ?3)", &d.Failure) &&
        d.PruneReplays.Prepare(d.Db, "DELETE FROM replays WHERE ended < ?1", &d.Failure) &&
        d.OldestFirst.Prepare(d.Db, "SELECT min(first) FROM rooms WHERE first IS NOT NULL", &d.Failure) &&
        d.SweepTicks.Prepare(d.Db, "DELETE FROM ticks WHERE seq < ?1", &d.Failure) &&
        d.AllRooms.Prepare(d.Db, "SELECT code, state, header, first FROM rooms ORDER BY code", &d.Failure) &&
        d.TicksFrom.Prepare(d.Db, "SELECT seq, code, tick, line FROM ticks WHERE seq >= ?1 ORDER BY seq", &d.Failure) &&
        d.UnpinnedRooms.Prepare(d.Db, "SELECT code FROM rooms WHERE header IS NOT NULL AND first IS NULL",
                                &d.Failure) &&
        d.PutAside.Prepare(d.Db, "INSERT INTO set_aside(code, state, record, reason, since) VALUES(?1, ?2, ?3, ?4, ?5)",
                           &d.Failure) &&
        d.AllAside.Prepare(d.Db, "SELECT code, state, record, reason, since FROM set_aside ORDER BY rowid", &d.Failure);
    if (!ok) return fail("the database's tables are not this server's (" + d.Failure + ")");
    if (!d.ReadUnpinned()) return fail("cannot read the rooms: " + d.Failure);
    if (sqlite3_open_v2(path.c_str(), &d.Read, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return fail("cannot open for reading: " + Message(d.Read));
    if (!d.GetReplay.Prepare(d.Read, "SELECT record FROM replays WHERE id = ?1 AND ended >= ?2", &d.ReadFailure))
        return fail("cannot open for reading: " + d.ReadFailure);
    if (sqlite3_busy_timeout(d.Read, 2000) != SQLITE_OK) return fail("cannot open for reading: " + Message(d.Read));
    return std::unique_ptr<SqliteRoomStore>(new SqliteRoomStore(std::move(impl)));
}

// Drops the ticks rows before the oldest running match's first (all of them when no match has one).
bool SqliteRoomStore::Impl::Sweep() {
    AddedSinceSweep = 0;
    int64_t cut = std::numeric_limits<int64_t>::max();
    const int rc = OldestFirst.Step();
    if (rc == SQLITE_ROW && !OldestFirst.IsNull(0)) cut = OldestFirst.ColumnInt(0);
    const bool read = OldestFirst.Reset() && rc == SQLITE_ROW;
    return read && SweepTicks.Int(1, cut).Run();
}

bool SqliteRoomStore::Impl::ReadUnpinned() {
    Unpinned.clear();
    int rc;
    while ((rc = this->UnpinnedRooms.Step()) == SQLITE_ROW) Unpinned.emplace(UnpinnedRooms.Column(0));
    return UnpinnedRooms.Reset() && rc == SQLITE_DONE;
}

void SqliteRoomStore::Impl::Undo(std::string& error) {
    RollBack(Db, Rollback, error);
    // What the file holds again decides which matches wait for their first row.
    if (!ReadUnpinned()) error += "; and the rooms cannot be read back: " + Failure;
}

bool SqliteRoomStore::Apply(std::span<const RoomWrite> writes, std::string& error) {
    Impl& d = *_impl;
    if (!d.Begin.Run()) {
        error = "cannot begin a transaction: " + d.Failure;
        return false;
    }
    bool ok = true;
    for (const RoomWrite& w : writes) {
        switch (w.What) {
            case RoomWrite::Kind::State: ok = d.PutState.Text(1, w.Code).Text(2, w.Text).Run(); break;
            case RoomWrite::Kind::BeginMatch:
                ok = d.SetHeader.Text(1, w.Code).Text(2, w.Text).Run();
                d.Unpinned.insert(w.Code);
                break;
            case RoomWrite::Kind::Tick:
                ok = d.AddTick.Text(1, w.Code).Int(2, w.Tick).Text(3, w.Text).Run();
                ++d.AddedSinceSweep;
                if (ok && !d.Unpinned.empty()) {
                    // The first line of a record since its header: where the room's rows begin.
                    if (const auto it = d.Unpinned.find(w.Code); it != d.Unpinned.end()) {
                        ok = d.SetFirst.Text(1, w.Code).Int(2, sqlite3_last_insert_rowid(d.Db)).Run();
                        d.Unpinned.erase(it);
                    }
                }
                break;
            case RoomWrite::Kind::EndMatch:
                ok = d.PutReplay.Text(1, w.Replay).Int(2, w.Time).Text(3, w.Text).Run() &&
                     d.ClearHeader.Text(1, w.Code).Run();
                d.Unpinned.erase(w.Code);
                break;
            case RoomWrite::Kind::Drop:
                ok = d.DropRoom.Text(1, w.Code).Run();
                d.Unpinned.erase(w.Code);
                break;
        }
        if (!ok) break;
    }
    if (ok && d.AddedSinceSweep >= SweepEvery) ok = d.Sweep();
    if (ok && d.Commit.Run()) return true;
    error = "cannot write: " + d.Failure;
    d.Undo(error);
    return false;
}

bool SqliteRoomStore::Load(std::vector<LoadedRoom>& rooms, std::string& error) {
    Impl& d = *_impl;
    rooms.clear();
    d.LoadedRecords.clear();
    struct Running {
        size_t Room = 0;
        int64_t First = 0;
        int64_t Next = -1; // the tick its next line must have; -1 before its first
        bool Cut = false;  // a gap or the size bound: no more lines
    };
    std::unordered_map<std::string, Running> running;
    int64_t from = std::numeric_limits<int64_t>::max();
    int rc;
    while ((rc = d.AllRooms.Step()) == SQLITE_ROW) {
        LoadedRoom r;
        r.Code = d.AllRooms.Column(0);
        r.State = d.AllRooms.Column(1);
        if (!d.AllRooms.IsNull(2)) {
            r.Record = d.AllRooms.Column(2);
            if (!d.AllRooms.IsNull(3) && !r.Record.empty()) {
                const int64_t first = d.AllRooms.ColumnInt(3);
                running[r.Code] = Running{rooms.size(), first};
                from = std::min(from, first);
            }
        }
        rooms.push_back(std::move(r));
    }
    if (!d.AllRooms.Reset() || rc != SQLITE_DONE) {
        error = d.Path + ": cannot read the rooms: " + d.Failure;
        return false;
    }
    if (running.empty()) return true;
    // One pass over the rows in the order written, each line to its room's record.
    d.TicksFrom.Int(1, from);
    while ((rc = d.TicksFrom.Step()) == SQLITE_ROW) {
        const auto it = running.find(std::string(d.TicksFrom.Column(1)));
        if (it == running.end()) continue;
        Running& r = it->second;
        if (r.Cut || d.TicksFrom.ColumnInt(0) < r.First) continue;
        const int64_t tick = d.TicksFrom.ColumnInt(2);
        const std::string_view line = d.TicksFrom.Column(3);
        std::string& record = rooms[r.Room].Record;
        // A gap would shift every later tick; the record's reader refuses the numbers anyway.
        if ((r.Next >= 0 && tick != r.Next) || record.size() + line.size() > MaxRecordBytes) {
            r.Cut = true;
            continue;
        }
        r.Next = tick + 1;
        record += line;
    }
    if (!d.TicksFrom.Reset() || rc != SQLITE_DONE) {
        error = d.Path + ": cannot read the running matches' records: " + d.Failure;
        return false;
    }
    for (const auto& [code, r] : running) d.LoadedRecords.emplace_back(code, rooms[r.Room].Record);
    return true;
}

bool SqliteRoomStore::Settle(std::span<const SetAsideRoom> setAside, std::string& error) {
    Impl& d = *_impl;
    std::unordered_set<std::string_view> aside;
    bool ok = d.Begin.Run();
    for (const SetAsideRoom& r : setAside) {
        if (!ok) break;
        aside.insert(r.Code);
        ok = d.PutAside.Text(1, r.Code).Text(2, r.State).Text(3, r.Record).Text(4, r.Reason).Int(5, r.Time).Run() &&
             d.DropRoom.Text(1, r.Code).Run();
    }
    // Each running record is written back whole as its header, and every ticks row goes: a match
    // that waits for its players does not keep the rows of every match after it.
    std::vector<std::string> rewritten;
    for (const auto& [code, record] : d.LoadedRecords) {
        if (!ok) break;
        if (aside.contains(code)) continue;
        ok = d.SetHeader.Text(1, code).Text(2, record).Run();
        rewritten.push_back(code);
    }
    if (ok && d.Sweep() && d.Commit.Run()) {
        d.LoadedRecords.clear();
        for (auto& code : rewritten) d.Unpinned.insert(std::move(code));
        return true;
    }
    error = d.Path + ": cannot write: " + d.Failure;
    d.Undo(error);
    return false;
}

std::vector<SetAsideRoom> SqliteRoomStore::SetAside() {
    Impl& d = *_impl;
    std::vector<SetAsideRoom> out;
    int rc;
    while ((rc = d.AllAside.Step()) == SQLITE_ROW)
        out.push_back(SetAsideRoom{std::string(d.AllAside.Column(0)), std::string(d.AllAside.Column(1)),
                                   std::string(d.AllAside.Column(2)), std::string(d.AllAside.Column(3)),
                                   d.AllAside.ColumnInt(4)});
    if (!d.AllAside.Reset() || rc != SQLITE_DONE)
        LogError("", d.Path + ": cannot read the rooms set aside: " + d.Failure);
    return out;
}

std::optional<std::string> SqliteRoomStore::Replay(std::string_view id, int64_t since) {
    Impl& d = *_impl;
    std::lock_guard lock(d.ReadMutex);
    d.GetReplay.Text(1, id).Int(2, since);
    std::optional<std::string> out;
    const int rc = d.GetReplay.Step();
    if (rc == SQLITE_ROW) out.emplace(d.GetReplay.Column(0));
    // Asked for, not there: the same answer as an unknown id, but said here.
    if (!d.GetReplay.Reset() || (rc != SQLITE_ROW && rc != SQLITE_DONE)) {
        LogError("", d.Path + ": cannot read a replay: " + d.ReadFailure);
        out.reset();
    }
    return out;
}

bool SqliteRoomStore::Prune(int64_t before, std::string& error) {
    Impl& d = *_impl;
    if (d.PruneReplays.Int(1, before).Run()) return true;
    error = "cannot forget old replays: " + d.Failure;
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
