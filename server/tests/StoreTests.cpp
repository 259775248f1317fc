// What the server keeps of its rooms: the room's state codec, the SQLite file (a real one, in a
// temporary folder), a room that journals its match and one restored from what it wrote, and the
// server refusing to start on a data file it cannot use.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"
#include "server/RoomStore.h"
#include "server/SqliteStatement.h"
#include "server/SqliteStore.h"
#include "server/testsupport/ServerProcess.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/WorldDigest.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

// Stands in for a player's connection. The room sends it the same text a real client would get, it
// runs that text through the protocol's own parser, and the tests then count and read the parsed
// messages in Got, which stay in order of arrival. Got outlives a disconnect, so a test can still
// read a dropped link's messages.
class FakeLink final : public ClientLink {
public:
    void Send(std::string text) override {
        // Text that does not parse fails the test on the spot but does not end it, and nothing is
        // added to Got. A count further on may then come out short, so read the first failure
        // first.
        auto m = Sim::Net::Parse(text);
        EXPECT_TRUE(m.has_value()) << text;
        if (m) Got.push_back(std::move(*m));
    }
    void Detached(const Room&) override {}
    size_t Count(const std::string& type) const {
        size_t n = 0;
        for (const auto& m : Got) n += m.T == type ? 1 : 0;
        return n;
    }
    // Scans to the end and keeps overwriting, so the newest message of the type wins. The result
    // is nullopt when none has come, so a caller that reads through it directly must have made
    // sure that one was sent.
    std::optional<NetMsg> Last(const std::string& type) const {
        std::optional<NetMsg> last;
        for (const auto& m : Got)
            if (m.T == type) last = m;
        return last;
    }
    // The token comes from the first lobby message that carries one; those with an empty token are
    // passed over. Tests hand it to Join to get a seat back, also after the link it came from was
    // disconnected.
    std::string Token() const {
        for (const auto& m : Got)
            if (m.T == MsgType::Lobby && !m.Lobby.Token.empty()) return m.Lobby.Token;
        return {};
    }
    std::vector<NetMsg> Got;
};
using Link = std::shared_ptr<FakeLink>;

// A fresh temporary folder, removed with everything in it.
struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-store-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in place, so it needs a
        // writable buffer, and Path may be set only after the call has succeeded.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    // The tests declare the folder before the stores and connections that use it. Locals are
    // destroyed in reverse order, so those are closed before the files are deleted.
    ~TempFolder() { std::filesystem::remove_all(Path); }
    std::string File(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

// The refusal cases below search the encoded text for these very values, such as "bots":2,
// "clock":1 and "host":1, so a change here must be carried over to them. The second seat's name
// holds quotes and a letter outside ASCII to put the escaping to the test, and the host is the
// last valid index into two seats.
StoredRoom SampleRoom() {
    StoredRoom r;
    r.Code = "QX7K";
    r.Bots = 2;
    r.ClockSpeed = 1;
    r.Host = 1;
    r.Shared = true;
    r.LastReplay = "0123456789abcdef0123456789abcdef";
    r.MatchPlayers = 2;
    r.Seats = {{"Ann", 1, DigestToken("a"), true, 0}, {"Bo \"b\" ü", 2, DigestToken("b"), false, 1}};
    return r;
}

TEST(RoomState, RoundTripsAndRefusesHostileText) {
    const StoredRoom sample = SampleRoom();
    StoredRoom back;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(EncodeRoomState(sample), back, error)) << error;
    EXPECT_EQ(back, sample);
    EXPECT_EQ(EncodeRoomState(sample).find("level"), std::string::npos) << "Normal bots are stored as they always were";
    StoredRoom easy = sample;
    easy.Level = Sim::BotLevel::Easy;
    ASSERT_TRUE(DecodeRoomState(EncodeRoomState(easy), back, error)) << error;
    EXPECT_EQ(back, easy);
    const std::string easyText = EncodeRoomState(easy);
    for (const char* level : {R"("expert")", R"("Easy")", R"(1)", R"(null)"}) {
        std::string text = easyText;
        // The six characters replaced are easy with its two quotes. That lets a case put in a bare
        // 1 or null, which is still valid JSON but no level name, while "Easy" shows that the
        // spelling is matched by case.
        text.replace(text.find(R"("easy")"), 6, level);
        EXPECT_FALSE(DecodeRoomState(text, back, error)) << level;
    }

    // Each case changes one thing of the sample's text.
    const std::string good = EncodeRoomState(sample);
    // Changes the first match only. "kit":2 and "hero":1 therefore hit the second seat, since the
    // first has kit 1 and hero 0. A pattern that is not in the text fails here by name, so a
    // change in the encoding's spelling cannot quietly turn a case into the unchanged text.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Two cases depend on the layout. The one without seats cuts from "seats" to the end and
    // closes the object itself, so seats must be the last key. The digest case puts two characters
    // in front of the first digest, which makes it two longer than it should be. The last case
    // only adds leading spaces, which JSON allows, so the length limit is what has to refuse it.
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"not json", "not json"},
        {"an array", "[1,2]"},
        {"a lower-case code", with("\"QX7K\"", "\"qx7k\"")},
        {"a code with a look-alike", with("\"QX7K\"", "\"QX0K\"")},
        {"a long code", with("\"QX7K\"", "\"QX7KK\"")},
        {"too many bots", with("\"bots\":2", "\"bots\":8")},
        {"a clock out of range", with("\"clock\":1", "\"clock\":3")},
        {"a host past the seats", with("\"host\":1", "\"host\":2")},
        {"a kit out of range", with("\"kit\":2", "\"kit\":3")},
        {"a hero out of range", with("\"hero\":1", "\"hero\":8")},
        {"a huge number", with("\"bots\":2", "\"bots\":1e300")},
        {"a string for a number", with("\"bots\":2", "\"bots\":\"2\"")},
        {"a short digest", with("\"token\":\"", "\"token\":\"ab")},
        {"a replay that is no id", with("\"0123456789abcdef0123456789abcdef\"", "\"../../etc\"")},
        {"a missing key", with("\"shared\":", "\"shard\":")},
        {"no seats", with(good.substr(good.find("\"seats\":")), "\"seats\":[]}")},
        {"nine seats", with("\"seats\":[", "\"seats\":[" + std::string([] {
                                               // Eight well-formed seats go in before the sample's
                                               // two, so the list holds ten. Each ends in a comma,
                                               // which keeps the array valid JSON up to the seats
                                               // that were already there.
                                               std::string s;
                                               for (int i = 0; i < 8; ++i)
                                                   s += R"({"name":"x","kit":0,"token":")" + std::string(64, '0') +
                                                        R"(","shown":false,"hero":-1},)";
                                               return s;
                                           }()))},
        {"too long", std::string(MaxRoomStateBytes + 1, ' ') + good},
    };
    // The room and the reason are new for every case, so a reason left by one case cannot make the
    // next one pass.
    for (const auto& [what, text] : hostile) {
        StoredRoom r;
        std::string why;
        EXPECT_FALSE(DecodeRoomState(text, r, why)) << what;
        EXPECT_FALSE(why.empty()) << what;
    }
}

// An id has to be exactly 32 lower-case hex digits. The strings of 31 and 33 test the length;
// those made of 31 letters and one more character have the right length, so only that character
// can get them refused.
TEST(ReplayIds, AreRandomHexAndOnlyHexPassesTheCheck) {
    const std::string a = NewReplayId(), b = NewReplayId();
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsReplayId(a));
    for (const std::string& bad :
         {std::string(), std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "A",
          std::string(31, 'a') + "g", std::string(31, 'a') + "'", std::string("' OR 1=1 --                     ")})
        EXPECT_FALSE(IsReplayId(bad)) << bad;
}

// Short form for one write. Replay and Time are not set here: a test that ends a match fills them
// in itself, since the finished record is looked up by the one and expires by the other.
RoomWrite W(RoomWrite::Kind what, const std::string& code, std::string text = {}, int32_t tick = 0) {
    RoomWrite w;
    w.What = what;
    w.Code = code;
    w.Text = std::move(text);
    w.Tick = tick;
    return w;
}

// Opens the same file three times. The first two stores live in blocks of their own and are closed
// at the end of them, so what the next one loads must have come from the disk.
TEST(SqliteStore, KeepsRoomsAndRecordsAcrossReopening) {
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    const std::string state = EncodeRoomState(SampleRoom());
    std::string error;
    {
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        const std::vector<RoomWrite> writes = {
            W(RoomWrite::Kind::State, "QX7K", state),     W(RoomWrite::Kind::BeginMatch, "QX7K", "header\n"),
            W(RoomWrite::Kind::Tick, "QX7K", "t 0\n", 0), W(RoomWrite::Kind::Tick, "QX7K", "t 1\n", 1),
            W(RoomWrite::Kind::State, "ABCD", "lobby"),   W(RoomWrite::Kind::State, "ABCD", "lobby 2"),
        };
        ASSERT_TRUE(store->Apply(writes, error)) << error;
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must be read and write for the
    // owner and nothing for others, whatever umask the test runs under.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const int64_t now = UnixSeconds();
    const std::string id = NewReplayId();
    {
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        std::vector<LoadedRoom> rooms;
        ASSERT_TRUE(store->Load(rooms, error)) << error;
        // Rooms come back sorted by code, not in the order written: ABCD is first though QX7K was
        // stored before it. A second state replaces the first, a room that never began a match has
        // an empty record, and a running record is its header followed by the tick lines.
        ASSERT_EQ(rooms.size(), 2u);
        EXPECT_EQ(rooms[0].Code, "ABCD");
        EXPECT_EQ(rooms[0].State, "lobby 2");
        EXPECT_EQ(rooms[0].Record, "");
        EXPECT_EQ(rooms[1].Code, "QX7K");
        EXPECT_EQ(rooms[1].State, state);
        EXPECT_EQ(rooms[1].Record, "header\nt 0\nt 1\n");

        // Order matters in this batch. The end files the finished record under its id before the
        // same room begins its next match; after reopening, the running record must be the new
        // header alone, with no old tick behind it.
        RoomWrite end = W(RoomWrite::Kind::EndMatch, "QX7K", "the whole record\n");
        end.Replay = id;
        end.Time = now;
        // A new match of a room drops the ticks of the one before.
        const std::vector<RoomWrite> writes = {end, W(RoomWrite::Kind::Drop, "ABCD"),
                                               W(RoomWrite::Kind::BeginMatch, "QX7K", "second\n")};
        ASSERT_TRUE(store->Apply(writes, error)) << error;
    }
    auto store = SqliteRoomStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    std::vector<LoadedRoom> rooms;
    ASSERT_TRUE(store->Load(rooms, error)) << error;
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].Record, "second\n");
    // The second argument is the earliest end time still accepted. The match ended at now, so a
    // bound of now - 10 finds it and now + 1 does not, although the row is still there. After
    // Prune(now + 1) even a bound of 0 finds nothing, which shows the row was deleted and not just
    // hidden.
    EXPECT_EQ(store->Replay(id, now - 10), "the whole record\n");
    EXPECT_EQ(store->Replay(id, now + 1), std::nullopt); // expired
    EXPECT_EQ(store->Replay(NewReplayId(), 0), std::nullopt);
    ASSERT_TRUE(store->Prune(now + 1, error)) << error;
    EXPECT_EQ(store->Replay(id, 0), std::nullopt);
}

// Every refusal must name both the file and the cause, since this text is what an operator gets to
// see when the server will not start.
TEST(SqliteStore, RefusesAFileThatIsNotItsDatabase) {
    TempFolder dir;
    // Makes a real SQLite file from the statements given and returns its path, so the case can be
    // written in one line of the table below. The connection is closed before the store opens the
    // file.
    auto sqlite = [&](const std::string& name, const char* sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(dir.File(name).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        return dir.File(name);
    };
    std::ofstream(dir.File("text.db")) << "rooms: none\n";
    // The text and the zero byte make the 16 bytes with which a SQLite file starts, so the file
    // passes for one at first sight, and the 200 bytes after them are no usable header. The zero
    // is streamed on its own because a string literal would end there.
    std::ofstream(dir.File("header.db")) << "SQLite format 3" << '\0' << std::string(200, '\xff');
    std::filesystem::create_directory(dir.File("folder.db"));
    // The last three are sound SQLite files, refused for what they hold: a version number past the
    // known ones, a table with the version still at SQLite's default of 0, and a known version
    // whose rooms table lacks the expected columns.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.File("text.db"), "not a usable SQLite database"},
        {dir.File("header.db"), "not a usable SQLite database"},
        {dir.File("folder.db"), "cannot open"},
        {dir.File("missing/rooms.db"), "cannot open"},
        {sqlite("newer.db", "CREATE TABLE rooms(code); PRAGMA user_version = 3;"), "schema version 3"},
        {sqlite("other.db", "CREATE TABLE notes(text);"), "schema version 0"},
        {sqlite("wrong.db", "CREATE TABLE rooms(code); PRAGMA user_version = 1;"), "not this server's"},
    };
    for (const auto& [path, why] : cases) {
        std::string error;
        EXPECT_EQ(SqliteRoomStore::Open(path, error), nullptr) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
}

// The file's own view of its tables, through a connection of the test's.
struct Peek {
    // A second connection to the same file, often while the store has it open. The store keeps a
    // write-ahead log, so this one reads what was committed without holding the store up, and sees
    // nothing of a transaction still open.
    explicit Peek(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &Db), SQLITE_OK); }
    ~Peek() { sqlite3_close(Db); }
    // The first column of the first row, or -1 if there is no row. The statement is finalized
    // before returning because sqlite3_close refuses to close a connection that still has one.
    int64_t Number(const char* sql) const {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(Db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    }
    sqlite3* Db = nullptr;
};

// Tick lines of all rooms share one table and are swept from the old end, so one long match keeps
// every later row alive. The test builds that case, checks how far the sweep got, and then checks
// that a match waiting after a restart no longer holds rows back.
TEST(SqliteStore, TickRowsNoRunningMatchNeedsAreSweptAndAWaitingMatchPinsNone) {
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    std::string error, longRecord = "long header\n";
    {
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->Apply(
            std::vector<RoomWrite>{W(RoomWrite::Kind::State, "LONG", "s"), W(RoomWrite::Kind::State, "SHRT", "s")},
            error))
            << error;
        // SHRT plays match after match, each ended; from the 40th on, LONG plays a tick with each.
        int32_t longTick = 0;
        // Each round is one Apply: SHRT begins, plays 100 ticks and ends. LONG joins after SHRT's
        // ticks of round 40 and adds one tick in each of the 20 rounds left, l 0 to l 19.
        // longRecord is built alongside as the text that Load has to return.
        for (int match = 0; match < 60; ++match) {
            std::vector<RoomWrite> writes = {W(RoomWrite::Kind::BeginMatch, "SHRT", "short header\n")};
            for (int32_t t = 0; t < 100; ++t)
                writes.push_back(W(RoomWrite::Kind::Tick, "SHRT", "s " + std::to_string(t) + "\n", t));
            if (match == 40) writes.push_back(W(RoomWrite::Kind::BeginMatch, "LONG", "long header\n"));
            if (match >= 40) {
                // The text is built before longTick++ in the next statement, so the number in the
                // line and the tick of the write are the same.
                const std::string line = "l " + std::to_string(longTick) + "\n";
                writes.push_back(W(RoomWrite::Kind::Tick, "LONG", line, longTick++));
                longRecord += line;
            }
            RoomWrite end = W(RoomWrite::Kind::EndMatch, "SHRT", "short record\n");
            end.Replay = NewReplayId();
            end.Time = UnixSeconds();
            writes.push_back(end);
            ASSERT_TRUE(store->Apply(writes, error)) << error;
        }
        // 6,020 lines written: the sweep after the 4,096th kept the rows from LONG's first on only.
        Peek peek(path);
        // LONG's first line is number 4,101: 41 rounds of 100 come before it. From there on there
        // are 1 row of round 40 and 19 rounds of 101, so 1,920 rows, just under the bound. Without
        // a sweep all 6,020 would still be here.
        EXPECT_LT(peek.Number("SELECT count(*) FROM ticks"), 2000);
        EXPECT_EQ(peek.Number("SELECT min(seq) FROM ticks"),
                  peek.Number("SELECT first FROM rooms WHERE code = 'LONG'"));
        std::vector<LoadedRoom> rooms;
        ASSERT_TRUE(store->Load(rooms, error)) << error;
    }
    {
        // Loading changes nothing; settling then writes each running record back whole: no row is
        // kept for a match that waits.
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        std::vector<LoadedRoom> rooms;
        // The Peek lasts only for this one expression, so no connection of the test's is left open
        // while the store loads and settles.
        const int64_t ticksBefore = Peek(path).Number("SELECT count(*) FROM ticks");
        ASSERT_TRUE(store->Load(rooms, error)) << error;
        ASSERT_EQ(rooms.size(), 2u);
        EXPECT_EQ(rooms[0].Code, "LONG");
        EXPECT_EQ(rooms[0].Record, longRecord);
        EXPECT_EQ(rooms[1].Record, "");
        EXPECT_EQ(Peek(path).Number("SELECT count(*) FROM ticks"), ticksBefore);
        ASSERT_TRUE(store->Settle({}, error)) << error;
        Peek peek(path);
        EXPECT_EQ(peek.Number("SELECT count(*) FROM ticks"), 0);
        // A cleared first says that LONG has no tick rows to its name. Its match is still running,
        // so the 20 ticks played must now be kept outside the ticks table, and the load at the end
        // checks that they come back ahead of the two new lines.
        EXPECT_EQ(peek.Number("SELECT count(*) FROM rooms WHERE first IS NOT NULL"), 0);
        // The match goes on: its next lines follow the record written whole.
        ASSERT_TRUE(store->Apply(std::vector<RoomWrite>{W(RoomWrite::Kind::Tick, "LONG", "l 20\n", 20),
                                                        W(RoomWrite::Kind::Tick, "LONG", "l 21\n", 21)},
                                 error))
            << error;
        longRecord += "l 20\nl 21\n";
    }
    auto store = SqliteRoomStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    std::vector<LoadedRoom> rooms;
    ASSERT_TRUE(store->Load(rooms, error)) << error;
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].Record, longRecord);
}

// Builds a version 1 file by hand, so the move is tested against the old layout itself and not
// against anything today's code writes. It is then opened twice: once to move it and once to show
// that the moved file reads the same.
TEST(SqliteStore, AFileOfTheFirstVersionIsTakenUpWithItsRunningRecords) {
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The tables as the first version made them, with a room in its lobby, a match with two
        // ticks and one just begun.
        const char* v1 = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE rooms(code TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, header TEXT) WITHOUT ROWID;
CREATE TABLE ticks(code TEXT NOT NULL, tick INTEGER NOT NULL, line TEXT NOT NULL,
                   PRIMARY KEY(code, tick)) WITHOUT ROWID;
CREATE TABLE replays(id TEXT PRIMARY KEY NOT NULL, ended INTEGER NOT NULL, record TEXT NOT NULL);
CREATE INDEX replays_by_end ON replays(ended);
PRAGMA user_version = 1;
INSERT INTO rooms VALUES('AAAA', 'lobby', NULL), ('BBBB', 'playing', 'b header' || char(10)),
                        ('CCCC', 'playing too', 'c header' || char(10));
INSERT INTO ticks VALUES('BBBB', 1, 'b 1' || char(10)), ('BBBB', 0, 'b 0' || char(10));
INSERT INTO replays VALUES('0123456789abcdef0123456789abcdef', 100, 'done' || char(10));
)";
        ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    std::string error;
    {
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        std::vector<LoadedRoom> rooms;
        ASSERT_TRUE(store->Load(rooms, error)) << error;
        ASSERT_EQ(rooms.size(), 3u);
        EXPECT_EQ(rooms[0].Record, "");
        EXPECT_EQ(rooms[1].State, "playing");
        // Tick 1 was inserted before tick 0, so the lines must be put in order by tick number and
        // not by when they were stored.
        EXPECT_EQ(rooms[1].Record, "b header\nb 0\nb 1\n");
        EXPECT_EQ(rooms[2].Record, "c header\n");
        EXPECT_EQ(store->Replay("0123456789abcdef0123456789abcdef", 0), "done\n");
        // CCCC had a header and no ticks at the move. Its first line afterwards must join on to
        // that old header, which the second opening checks.
        ASSERT_TRUE(store->Apply(std::vector<RoomWrite>{W(RoomWrite::Kind::Tick, "CCCC", "c 0\n", 0)}, error)) << error;
    }
    EXPECT_EQ(Peek(path).Number("PRAGMA user_version"), SqliteRoomStore::SchemaVersion);
    auto store = SqliteRoomStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    std::vector<LoadedRoom> rooms;
    ASSERT_TRUE(store->Load(rooms, error)) << error;
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[1].Record, "b header\nb 0\nb 1\n");
    EXPECT_EQ(rooms[2].Record, "c header\nc 0\n");
}

// Files may grow to limit bytes no further while this lives: a write past it fails (EFBIG, with the
// signal ignored) as on a full disk, for root too.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, because by default SIGXFSZ ends the
    // process at the first write past the limit. Only the soft limit changes; the hard one stays,
    // so the old value can be put back without privileges. Both settings hold for the whole
    // process, so keep the object's life short.
    explicit FileSizeLimit(rlim_t limit) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &_before), 0);
        _signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _before;
        lowered.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    // Undone in reverse: the limit is lifted while the signal is still ignored, so there is no
    // moment with the low limit and the old handler together.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_before);
        std::signal(SIGXFSZ, _signal);
    }

private:
    rlimit _before{};
    void (*_signal)(int) = nullptr;
};

// Runs one prepared insert through a success, a value refused at the bind, a broken key and
// another success, to show that neither kind of failure leaks into the next use of the statement.
TEST(SqliteStatement, AFailedBindOrStepIsReportedAndTheStatementStaysUsable) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::string failures;
    ASSERT_TRUE(Exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT)", failures)) << failures;
    // A value past the connection's length limit is refused at the bind.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000);
    {
        Statement insert;
        ASSERT_TRUE(insert.Prepare(db, "INSERT INTO t(k, v) VALUES(?1, ?2)", &failures)) << failures;
        struct Case {
            std::string Key, Value;
            bool Runs;
            std::vector<std::string> Says; // in the failure's description
        };
        const std::vector<Case> cases = {
            {"a", "small", true, {}},
            {"b", std::string(2000, 'x'), false, {"binding parameter 2 of \"INSERT INTO t", "too big"}},
            {"a", "again", false, {"running \"INSERT INTO t", "UNIQUE constraint failed: t.k"}},
            {"c", "after the failures", true, {}},
        };
        for (const Case& c : cases) {
            failures.clear();
            // Binding and running are chained, so a bind that failed must be remembered until Run
            // and make it return false. For key b the value has 2,000 characters against a limit
            // of 1,000, so it is parameter 2 that gets reported.
            EXPECT_EQ(insert.Text(1, c.Key).Text(2, c.Value).Run(), c.Runs) << c.Key;
            // The description must be there exactly when Run has failed. It is cleared before each
            // case so that an old message cannot stand in for a new one.
            EXPECT_EQ(failures.empty(), c.Runs) << failures;
            for (const std::string& part : c.Says) EXPECT_NE(failures.find(part), std::string::npos) << failures;
        }
        Statement count;
        ASSERT_TRUE(count.Prepare(db, "SELECT count(*) FROM t WHERE v <> 'x'"));
        ASSERT_EQ(count.Step(), SQLITE_ROW);
        // Only the two that ran: the one with the refused value was not run with a missing one.
        EXPECT_EQ(count.ColumnInt(0), 2);
        EXPECT_TRUE(count.Reset());
        Statement bad;
        EXPECT_FALSE(bad.Prepare(db, "SELECT v FROM nowhere", &failures));
        EXPECT_NE(failures.find("no such table: nowhere"), std::string::npos) << failures;
    }
    // sqlite3_close answers SQLITE_BUSY while a statement is unfinalized. The statements went out
    // of scope with the block above, so an OK here also proves that they clean up after
    // themselves, the one whose Prepare failed included.
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// The tables of a new file take less room in the log than its shared-memory index does, so a file size
// limit cannot fail their commit alone; the move from the first version copies every tick line, and can.
TEST(SqliteStore, AMoveToThisVersionThatCannotBeCommittedIsRolledBackAndDoneLater) {
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The recursive query counts from 0 to 299 and gives 300 ticks. Each line is 500 zero
        // bytes written as hex, so 1,000 characters, and a line feed: about 300 KB in all, far
        // more than the limit set below.
        const char* v1 = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE rooms(code TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, header TEXT) WITHOUT ROWID;
CREATE TABLE ticks(code TEXT NOT NULL, tick INTEGER NOT NULL, line TEXT NOT NULL,
                   PRIMARY KEY(code, tick)) WITHOUT ROWID;
CREATE TABLE replays(id TEXT PRIMARY KEY NOT NULL, ended INTEGER NOT NULL, record TEXT NOT NULL);
CREATE INDEX replays_by_end ON replays(ended);
PRAGMA user_version = 1;
INSERT INTO rooms VALUES('BBBB', 'playing', 'b header' || char(10));
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)
INSERT INTO ticks SELECT 'BBBB', i, hex(zeroblob(500)) || char(10) FROM n;
)";
        ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // The close has to succeed: as the last connection it moves the log into the main file, so
        // the store's own log starts empty when the limit is applied.
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    std::string error;
    {
        // Room for the index (32 KiB), not for 300 KiB of copied lines in the log.
        FileSizeLimit limit(96 * 1024);
        EXPECT_EQ(SqliteRoomStore::Open(path, error), nullptr);
    }
    EXPECT_NE(error.find(path), std::string::npos) << error;
    {
        Peek peek(path);
        // All three must hold for a later try to work: the version still says 1, no half-made
        // table is in the way, and every old line is still there.
        EXPECT_EQ(peek.Number("PRAGMA user_version"), 1);
        EXPECT_EQ(peek.Number("SELECT count(*) FROM sqlite_schema WHERE name = 'ticks_v2'"), 0);
        EXPECT_EQ(peek.Number("SELECT count(*) FROM ticks"), 300);
    }
    auto store = SqliteRoomStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    std::vector<LoadedRoom> rooms;
    ASSERT_TRUE(store->Load(rooms, error)) << error;
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].Record.size(), 9 + 300 * 1001u);
}

TEST(SqliteStore, AWriteTheFileCannotTakeFailsWholeAndTheStoreGoesOn) {
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    std::string error;
    auto store = SqliteRoomStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Apply(std::vector<RoomWrite>{W(RoomWrite::Kind::State, "KEPT", "before")}, error)) << error;
    {
        // The limit applies to each file by itself. The sum of both sizes and 16 KiB leaves either
        // of them some room to grow, so small writes still work, but a state of 200,000 bytes does
        // not fit.
        FileSizeLimit limit(
            static_cast<rlim_t>(std::filesystem::file_size(path) + std::filesystem::file_size(path + "-wal") + 16384));
        // The small change comes first because it could succeed by itself. KEPT must read "before"
        // again afterwards, which shows that the whole batch was undone and not just the write
        // that failed.
        const std::vector<RoomWrite> writes = {W(RoomWrite::Kind::State, "KEPT", "changed"),
                                               W(RoomWrite::Kind::State, "LOST", std::string(200000, 's'))};
        error.clear();
        EXPECT_FALSE(store->Apply(writes, error));
    }
    // Which statement failed, and SQLite's reason ("disk I/O error", or "database or disk is full").
    EXPECT_NE(error.find("cannot write: running \""), std::string::npos) << error;
    EXPECT_NE(error.find("disk"), std::string::npos) << error;
    // The store must have rolled back without trouble. A transaction left open would make the next
    // Apply fail, as it could not begin its own.
    EXPECT_EQ(error.find("rolling back failed"), std::string::npos) << error;
    // Nothing of the failed transaction stays, and the next one goes through.
    ASSERT_TRUE(store->Apply(std::vector<RoomWrite>{W(RoomWrite::Kind::State, "NEXT", "after")}, error)) << error;
    std::vector<LoadedRoom> rooms;
    ASSERT_TRUE(store->Load(rooms, error)) << error;
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].Code, "KEPT");
    EXPECT_EQ(rooms[0].State, "before");
    EXPECT_EQ(rooms[1].Code, "NEXT");
}

// A damaged file must not be mistaken for one without rooms, or the server would start empty and
// go on writing to it.
TEST(SqliteStore, ACorruptFileIsAFailureNotAnEmptyStore) {
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    std::string error;
    const std::string id = NewReplayId();
    {
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->Apply(std::vector<RoomWrite>{W(RoomWrite::Kind::State, "PLAY", "s"),
                                                        W(RoomWrite::Kind::BeginMatch, "PLAY", "header\n")},
                                 error))
            << error;
        // The tick lines and the replay after the rooms, in pages at the end of the file.
        std::vector<RoomWrite> writes;
        for (int t = 0; t < 100; ++t)
            writes.push_back(W(RoomWrite::Kind::Tick, "PLAY", std::string(500, 't') + "\n", t));
        RoomWrite end = W(RoomWrite::Kind::EndMatch, "DONE", std::string(20000, 'r'));
        end.Replay = id;
        end.Time = UnixSeconds();
        writes.push_back(end);
        ASSERT_TRUE(store->Apply(writes, error)) << error;
    }
    {
        Peek peek(path);
        // Brings every page into the main file and empties the log. A page still in the log would
        // be read instead of the one in the main file, and the damage done below could go unseen.
        ASSERT_EQ(sqlite3_exec(peek.Db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The later half of the file overwritten: the rooms still read, the lines and the replay do not.
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 16 * 4096u);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Rounds the middle down to a page of 4,096 bytes. A file of 23 pages has 94,208 bytes;
        // half is 47,104, which rounds down to 45,056, so 11 pages stay whole and 12 are
        // overwritten. The garbage is as long as what it replaces, so the file keeps its size and
        // cannot be caught by that alone.
        f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        const std::string garbage(size - size / 2 / 4096 * 4096, '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // SQLite's quick check at opening finds the damaged pages before any room is read from them.
    EXPECT_EQ(SqliteRoomStore::Open(path, error), nullptr);
    EXPECT_NE(error.find("the database is damaged"), std::string::npos) << error;
}

TEST(SqliteStore, AFileItMayNotWriteIsRefusedAtOpening) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to a read-only file all the same";
    TempFolder dir;
    const std::string path = dir.File("rooms.db");
    std::string error;
    ASSERT_TRUE(SqliteRoomStore::Open(path, error)) << error;
    // The owner may now read but not write. The store has to say so on opening; otherwise the
    // server would start and fail at its first write, with matches already under way.
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    EXPECT_EQ(SqliteRoomStore::Open(path, error), nullptr);
    EXPECT_NE(error.find(path + ": cannot open"), std::string::npos) << error;
}

TEST(MemoryStore, KeepsTheLastFinishedRecordsOnly) {
    MemoryRoomStore store;
    std::string error;
    std::vector<std::string> ids;
    // Two records more than the store holds, so the first two must have been pushed out and number
    // 2 is the oldest left. End times run from 1000 up, one second apart.
    for (size_t i = 0; i < MemoryRoomStore::MaxReplays + 2; ++i) {
        RoomWrite end = W(RoomWrite::Kind::EndMatch, "QX7K", "record " + std::to_string(i));
        end.Replay = ids.emplace_back(NewReplayId());
        end.Time = 1000 + static_cast<int64_t>(i);
        const std::vector<RoomWrite> writes = {W(RoomWrite::Kind::Tick, "QX7K", "t 0\n"), end};
        ASSERT_TRUE(store.Apply(writes, error));
    }
    EXPECT_EQ(store.Replay(ids[0], 0), std::nullopt);
    EXPECT_EQ(store.Replay(ids[1], 0), std::nullopt);
    EXPECT_EQ(store.Replay(ids[2], 0), "record 2");
    EXPECT_EQ(store.Replay(ids.back(), 0), "record " + std::to_string(ids.size() - 1));
    EXPECT_EQ(store.Replay(ids.back(), 2000), std::nullopt);
    // The bound keeps the time it names: record 2 ended at 1002 and goes, record 3 ended at 1003
    // and stays.
    ASSERT_TRUE(store.Prune(1003, error));
    EXPECT_EQ(store.Replay(ids[2], 0), std::nullopt);
    EXPECT_NE(store.Replay(ids[3], 0), std::nullopt);
    std::vector<LoadedRoom> rooms;
    // Loading succeeds and yields nothing. A memory store has no rooms to bring back, and that is
    // not an error.
    EXPECT_TRUE(store.Load(rooms, error));
    EXPECT_TRUE(rooms.empty());
}

// ---- a journaling room, and one restored from what it wrote ----

class JournalRoom : public ::testing::Test {
protected:
    void SetUp() override { SetLogLevel(LogLevel::Warn); }

    // Rooms are given the time as an argument, so the tests move it by adding to T0 and hours of
    // play need no waiting.
    const TimePoint T0 = TimePoint{} + 1000s;

    // The fixed seed is what the comparisons to the byte rest on: two rooms with this seed and the
    // same orders play the same match. With journal set, a room holds its messages back until
    // Committed is called.
    RoomEnv Env(bool journal) {
        RoomEnv env;
        env.Stats = &Stats;
        env.NewSeed = [] { return 4242ULL; };
        env.Journal = journal;
        return env;
    }

    // What a store holds of the room after every write so far.
    struct Kept {
        std::string State;
        std::string Record;
        std::string Finished;
        std::string Replay;
        // The kinds in the order handed over, added up over every Take. A test that wants to see
        // just the next batch clears it first.
        std::vector<RoomWrite::Kind> Kinds;
    };
    // Plays the store's part: it takes the waiting writes and applies them to Kept, so State and
    // Record are at each moment what a restart would find. Ending a match empties Record, since no
    // running match is left to restore, and moves the full text to Finished.
    static void Take(Room& room, Kept& kept) {
        std::vector<RoomWrite> writes;
        if (!room.TakeWrites(writes)) return;
        for (const RoomWrite& w : writes) {
            kept.Kinds.push_back(w.What);
            switch (w.What) {
                case RoomWrite::Kind::State: kept.State = w.Text; break;
                case RoomWrite::Kind::BeginMatch: kept.Record = w.Text; break;
                case RoomWrite::Kind::Tick: kept.Record += w.Text; break;
                case RoomWrite::Kind::EndMatch:
                    kept.Finished = w.Text;
                    kept.Replay = w.Replay;
                    kept.Record.clear();
                    break;
                case RoomWrite::Kind::Drop: kept = {}; break;
            }
        }
    }

    // The orders a seat gives on a tick: a waypoint now and then, always ready.
    static NetMsg Orders(int32_t tick, size_t seat) {
        NetMsg m;
        m.T = MsgType::Cmd;
        m.Cmd.Tick = tick;
        m.Cmd.Ready = true;
        // Orders depend on the tick and the seat alone, so a match can be played again exactly.
        // For tick 5 and seat 1, 5 % 4 is 1, so a waypoint is set: x is 6 + (35 + 13) % 36 = 18
        // and y is 6 + (25 + 11) % 36 = 6. Both always fall between 6 and 41.
        if (tick % 4 == static_cast<int32_t>(seat)) {
            m.Cmd.SetWaypoint = true;
            m.Cmd.Wx = 6 + (tick * 7 + static_cast<int32_t>(seat) * 13) % 36;
            m.Cmd.Wy = 6 + (tick * 5 + static_cast<int32_t>(seat) * 11) % 36;
        }
        return m;
    }
    // Plays ticks with both seats giving Orders until the tick or the end; a journaling room's ticks
    // are committed as a store would.
    static void Play(Room& room, const std::vector<Link>& links, int32_t until, Kept* kept, TimePoint now) {
        // The guard ends the loop if a room stops moving on, so a broken one fails its test
        // instead of hanging it. MatchWorld is read only after Playing has said that there is a
        // match.
        for (int guard = 0; guard < 1000 && room.Playing() && room.MatchWorld()->Tick < until; ++guard) {
            // The time only moves the plan clocks on; the rules never see it.
            now += 1h;
            // Read once for the round, because the last seat's orders can resolve the tick at once
            // and move the world on; both seats must give orders for the same tick.
            const int32_t tick = room.MatchWorld()->Tick;
            for (size_t i = 0; i < links.size(); ++i) room.Receive(*links[i], Orders(tick, i), now);
            if (room.Playing() && room.MatchWorld()->Tick == tick) room.OnTimer(now + 30min); // everyone dead
            if (kept) {
                // The first Take hands the tick to the store, Committed lets the held messages
                // out, and the second Take picks up what the room wrote because of that. Without
                // kept nothing is committed, so a journaling room gets no further than one tick.
                Take(room, *kept);
                room.Committed(now + 30min);
                Take(room, *kept);
            }
        }
    }
    // Seats Ann as host with kit 1 and Bob with kit 2, adds three bots and starts. With kept, the
    // start is committed as well, since a journaling room sends no start message before that.
    void Begin(Room& room, std::vector<Link>& links, Kept* kept, const std::string& level = "") {
        links = {std::make_shared<FakeLink>(), std::make_shared<FakeLink>()};
        room.AddHost(links[0], "Ann", 1, T0);
        room.Join(links[1], "Bob", 2, T0);
        NetMsg settings;
        settings.T = MsgType::Settings;
        settings.Settings.Bots = 3;
        settings.Settings.Level = level;
        room.Receive(*links[0], settings, T0);
        NetMsg start;
        start.T = MsgType::Start;
        room.Receive(*links[0], start, T0);
        if (kept) {
            Take(room, *kept);
            room.Committed(T0);
        }
    }

    Metrics Stats;
};

TEST_F(JournalRoom, StatesWaitForTheStoreAndTheWritesComeInOrder) {
    Room room("QX7K", Env(true), T0);
    std::vector<Link> links = {std::make_shared<FakeLink>(), std::make_shared<FakeLink>()};
    room.AddHost(links[0], "Ann", 1, T0);
    room.Join(links[1], "Bob", 2, T0);
    NetMsg start;
    start.T = MsgType::Start;
    room.Receive(*links[0], start, T0);
    // The match has begun inside the room, but no player may learn of it while it is not stored: a
    // crash now would otherwise leave players in a match that the restarted server knows nothing
    // of.
    EXPECT_TRUE(room.AwaitingCommit());
    EXPECT_EQ(links[0]->Count(MsgType::Start), 0u);
    Kept kept;
    Take(room, kept);
    EXPECT_EQ(kept.Kinds, (std::vector{RoomWrite::Kind::State, RoomWrite::Kind::BeginMatch}));
    room.Committed(T0);
    EXPECT_EQ(links[0]->Count(MsgType::Start), 1u);
    EXPECT_EQ(links[1]->Count(MsgType::State), 1u);

    // A resolved tick: its states go out only once committed, and a seat back meanwhile gets its start
    // with them.
    for (size_t i = 0; i < links.size(); ++i) room.Receive(*links[i], Orders(0, i), T0);
    EXPECT_EQ(room.MatchWorld()->Tick, 1);
    EXPECT_EQ(links[0]->Count(MsgType::State), 1u);
    room.OnTimer(T0 + 1h); // no second resolve while one waits
    EXPECT_EQ(room.MatchWorld()->Tick, 1);
    room.Disconnect(*links[1], T0);
    auto back = std::make_shared<FakeLink>();
    // Bob comes back while tick 1 still waits for the store. He gets his seat at once but no
    // start, because the state that goes with it would show a tick that might yet be lost.
    EXPECT_EQ(room.Join(back, "Bob", 0, links[1]->Token(), T0), Room::JoinResult::Reclaimed);
    EXPECT_EQ(back->Count(MsgType::Start), 0u);
    kept.Kinds.clear();
    Take(room, kept);
    // One batch carries both, the room's state ahead of the tick line, though Bob left and
    // returned after the tick was resolved.
    EXPECT_EQ(kept.Kinds, (std::vector{RoomWrite::Kind::State, RoomWrite::Kind::Tick}));
    room.Committed(T0);
    EXPECT_EQ(links[0]->Count(MsgType::State), 2u);
    EXPECT_EQ(back->Count(MsgType::Start), 1u);
    EXPECT_EQ(back->Last(MsgType::State)->State.Tick, 1);
}

TEST_F(JournalRoom, ARoomAnotherNodeHoldsNowClosesHereWithoutTouchingWhatTheStoreKeeps) {
    Room room("QX7K", Env(true), T0);
    std::vector<Link> links;
    Kept kept;
    Begin(room, links, &kept);
    Play(room, links, 2, &kept, T0);
    // A tick resolved but not yet taken: its line is this copy's, no longer the room's.
    for (size_t i = 0; i < links.size(); ++i) room.Receive(*links[i], Orders(2, i), T0 + 3h);
    ASSERT_TRUE(room.AwaitingCommit());
    room.Shutdown("another node holds it now");
    EXPECT_TRUE(room.Closed());
    std::vector<RoomWrite> writes;
    // Neither the waiting tick nor a Drop may come out. The stored room belongs to its new holder,
    // and any write from this copy would change it behind that holder's back.
    EXPECT_FALSE(room.TakeWrites(writes));
    EXPECT_TRUE(writes.empty());
}

TEST_F(JournalRoom, ARestoredMatchGoesOnAsIfNothingHappened) {
    // The same match three ways: straight through without a store, journaled, and journaled up to a
    // tick, then restored from what the store holds and played on.
    Room straight("QX7K", Env(false), T0);
    std::vector<Link> straightLinks;
    Kept straightKept;
    Begin(straight, straightLinks, &straightKept);
    Play(straight, straightLinks, 1000, &straightKept, T0);
    ASSERT_FALSE(straight.Playing());
    const std::string straightReplay = straight.LastReplay();
    ASSERT_TRUE(IsReplayId(straightReplay));
    const auto last = straightLinks[0]->Last(MsgType::State);
    ASSERT_TRUE(last && last->State.Over);
    EXPECT_EQ(last->State.Replay, straightReplay);
    EXPECT_EQ(straightLinks[0]->Last(MsgType::Lobby)->Lobby.Replay, straightReplay);

    Room first("QX7K", Env(true), T0);
    std::vector<Link> links;
    Kept kept;
    Begin(first, links, &kept);
    Play(first, links, 17, &kept, T0);
    ASSERT_TRUE(first.Playing());
    // A digest of the whole world at the tick where the record is cut. Restore has only the text
    // of the record to work from, so an equal digest shows that playing it again gave the same
    // world and not just the same tick number.
    const uint64_t digestAt17 = Sim::WorldDigest(*first.MatchWorld());

    StoredRoom stored;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(kept.State, stored, error)) << error;
    EXPECT_EQ(stored.MatchPlayers, 2);
    Room restored("QX7K", Env(true), T0 + 5s);
    ASSERT_TRUE(restored.Restore(stored, kept.Record, T0 + 5s, error)) << error;
    ASSERT_TRUE(restored.Playing());
    EXPECT_EQ(restored.MatchWorld()->Tick, 17);
    EXPECT_EQ(Sim::WorldDigest(*restored.MatchWorld()), digestAt17);
    // It waits, its clock stopped, for its players.
    EXPECT_EQ(restored.NextDeadline(), T0 + 5s + Scaled(Room::EmptyRoomGrace, 1.0));
    restored.OnTimer(T0 + 4min);
    EXPECT_EQ(restored.MatchWorld()->Tick, 17);

    // Back by token, each gets the lobby, the start and the state of tick 17; a stranger with a seat's
    // name does not get it once its owner has shown the token.
    std::vector<Link> again = {std::make_shared<FakeLink>(), std::make_shared<FakeLink>()};
    for (size_t i = 0; i < 2; ++i) {
        // The kit passed is 0 both times, yet the lobby checked below shows kits 1 and 2: a
        // reclaimed seat keeps what was stored for it.
        EXPECT_EQ(restored.Join(again[i], i ? "Bob" : "Ann", 0, links[i]->Token(), T0 + 6s),
                  Room::JoinResult::Reclaimed);
        ASSERT_EQ(again[i]->Count(MsgType::Start), 1u);
        EXPECT_EQ(again[i]->Last(MsgType::State)->State.Tick, 17);
        EXPECT_EQ(again[i]->Last(MsgType::Lobby)->Lobby.You, static_cast<int>(i));
    }
    const auto lobby = again[1]->Last(MsgType::Lobby)->Lobby;
    ASSERT_EQ(lobby.Players.size(), 2u);
    EXPECT_EQ(lobby.Players[0].Name, "Ann");
    EXPECT_EQ(lobby.Players[0].Kit, 1);
    EXPECT_TRUE(lobby.Players[0].Host);
    EXPECT_EQ(lobby.Players[1].Kit, 2);
    EXPECT_EQ(lobby.Settings.Bots, 3);
    EXPECT_TRUE(lobby.Playing);
    restored.Disconnect(*again[1], T0 + 6s);
    auto stranger = std::make_shared<FakeLink>();
    // Bob's seat is empty at this moment, and the name alone still does not open it. The right
    // token does, two lines on.
    EXPECT_EQ(restored.Join(stranger, "Bob", 0, T0 + 6s), Room::JoinResult::Taken);
    auto bob = std::make_shared<FakeLink>();
    EXPECT_EQ(restored.Join(bob, "Bob", 0, links[1]->Token(), T0 + 6s), Room::JoinResult::Reclaimed);
    // Play sends orders through these links, so the new one must take the place of the one that
    // was disconnected.
    again[1] = bob;

    // A copy, so that the restored room adds its ticks to the record as it stood at tick 17 while
    // the first room goes on with its own. The two finished texts can then be compared.
    Kept after = kept;
    Play(restored, again, 1000, &after, T0 + 7s);
    ASSERT_FALSE(restored.Playing());
    ASSERT_FALSE(after.Finished.empty());
    Play(first, links, 1000, &kept, T0);
    ASSERT_FALSE(first.Playing());
    // The same record, to the byte, every way; and it replays to its own result.
    EXPECT_EQ(after.Finished, kept.Finished);
    // Replay ids are random, so the two rooms' ids are not compared with each other; each has only
    // to match what its own room reports.
    EXPECT_EQ(kept.Replay, first.LastReplay());
    EXPECT_EQ(after.Replay, restored.LastReplay());
    const auto read = Sim::ReadRecord(after.Finished);
    ASSERT_TRUE(read.Record) << read.Error;
    Sim::RecordReplay replay(*read.Record);
    EXPECT_TRUE(replay.PlayToEnd()) << replay.Error();
    // An empty answer means that the replayed match ended just as the record's last line says.
    EXPECT_EQ(replay.CheckResult(), "");
    EXPECT_EQ(again[0]->Last(MsgType::State)->State.Winner, last->State.Winner);
    EXPECT_EQ(again[0]->Last(MsgType::State)->State.Tick, last->State.Tick);
    // Without a store only the finished record is handed over, and it is the same: same seed, same orders.
    EXPECT_EQ(straightKept.Kinds, std::vector{RoomWrite::Kind::EndMatch});
    EXPECT_EQ(straightKept.Finished, kept.Finished);
}

// The host's level goes with the room into its lobby, its stored state and its match record, and a
// room restored in mid-match plays its bots on at that level: the same record to the byte.
TEST_F(JournalRoom, TheBotsLevelIsKeptInTheLobbyTheStoreAndTheRecordAndARestoredMatchPlaysOnAtIt) {
    Room straight("QX7K", Env(false), T0);
    std::vector<Link> straightLinks;
    Kept straightKept;
    Begin(straight, straightLinks, &straightKept, "hard");
    EXPECT_EQ(straightLinks[1]->Last(MsgType::Lobby)->Lobby.Settings.Level, "hard");
    Play(straight, straightLinks, 1000, &straightKept, T0);
    ASSERT_FALSE(straight.Playing());

    Room first("QX7K", Env(true), T0);
    std::vector<Link> links;
    Kept kept;
    Begin(first, links, &kept, "hard");
    Play(first, links, 23, &kept, T0);
    ASSERT_TRUE(first.Playing());
    // The level stands at the end of a line in the record itself, so a finished match can be
    // replayed with the right bots even without its room's state.
    EXPECT_NE(kept.Record.find(" hard\n"), std::string::npos) << kept.Record.substr(0, 300);
    StoredRoom stored;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(kept.State, stored, error)) << error;
    EXPECT_EQ(stored.Level, Sim::BotLevel::Hard);
    EXPECT_NE(kept.State.find(R"("level":"hard")"), std::string::npos) << kept.State;

    Room restored("QX7K", Env(true), T0 + 5s);
    ASSERT_TRUE(restored.Restore(stored, kept.Record, T0 + 5s, error)) << error;
    EXPECT_EQ(restored.Settings().Level, "hard");
    std::vector<Link> again = {std::make_shared<FakeLink>(), std::make_shared<FakeLink>()};
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(restored.Join(again[i], i ? "Bob" : "Ann", 0, links[i]->Token(), T0 + 6s),
                  Room::JoinResult::Reclaimed);
    Kept after = kept;
    Play(restored, again, 1000, &after, T0 + 7s);
    ASSERT_FALSE(restored.Playing());
    // Compared with the match that ran straight through. Had the level been lost on restoring, the
    // bots would have decided otherwise from tick 23 on and the texts would differ.
    EXPECT_EQ(after.Finished, straightKept.Finished);
    const auto read = Sim::ReadRecord(after.Finished);
    ASSERT_TRUE(read.Record) << read.Error;
    EXPECT_EQ(read.Record->BotLevel, Sim::BotLevel::Hard);
    Sim::RecordReplay replay(*read.Record);
    EXPECT_TRUE(replay.PlayToEnd()) << replay.Error();
    EXPECT_EQ(replay.CheckResult(), "");

    // The same match with Normal bots is another match; "normal" is stored and sent as no level.
    Room normal("QX7K", Env(true), T0);
    std::vector<Link> normalLinks;
    Kept normalKept;
    Begin(normal, normalLinks, &normalKept, "normal");
    EXPECT_EQ(normalLinks[0]->Last(MsgType::Lobby)->Lobby.Settings.Level, "");
    EXPECT_EQ(normalKept.State.find("level"), std::string::npos) << normalKept.State;
    EXPECT_EQ(normalKept.Record.find("hard"), std::string::npos);
    Play(normal, normalLinks, 1000, &normalKept, T0);
    EXPECT_NE(normalKept.Finished, straightKept.Finished);
}

TEST_F(JournalRoom, AHostileOrTornRecordIsRefusedOrCut) {
    Room first("QX7K", Env(true), T0);
    std::vector<Link> links;
    Kept kept;
    Begin(first, links, &kept);
    Play(first, links, 12, &kept, T0);
    StoredRoom stored;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(kept.State, stored, error)) << error;
    const std::string& record = kept.Record;
    // Played to tick 12, so the lines run from 0 to 11 and this one is the last. The cases below
    // that build on the end of the record need it to be there.
    const size_t lastTick = record.rfind("t 11 ");
    ASSERT_NE(lastTick, std::string::npos);
    // A bot's entry changed: the bots decide otherwise on replay.
    std::string botChanged = record;
    {
        const size_t line = botChanged.find("t 5 ");
        const size_t end = botChanged.find('\n', line);
        // The entry after the last space of tick 5's line belongs to a bot, as the bots come after
        // the players. Swapping it leaves a well-formed line, so the only way to notice is to let
        // the bots decide again and compare.
        const size_t lastEntry = botChanged.rfind(' ', end) + 1;
        botChanged.replace(lastEntry, end - lastEntry, "k2");
    }
    StoredRoom heroPastPlayers = stored;
    // Two players and three bots make five heroes, numbered from 0, so hero 3 is a bot's.
    heroPastPlayers.Seats[1].HeroId = 3;
    StoredRoom noPlayers = stored;
    // No players in the state but a running match in the record: the two contradict each other.
    // With an empty record the same 0 is fine and just means a room in its lobby.
    noPlayers.MatchPlayers = 0;
    // Each case gives its name, the state, the record and a part of the reason expected. The tick
    // out of order borrows the orders of the last line behind the number 3, so only the number is
    // wrong, and the oversized record adds 5 MiB in a single line.
    const std::vector<std::tuple<std::string, StoredRoom, std::string, std::string>> cases = {
        {"garbage", stored, "garbage\n", "not a match record"},
        {"another rules version", stored,
         [&] {
             std::string r = record;
             return r.replace(r.find("rules 1"), 7, "rules 9");
         }(),
         "rules version 9"},
        {"a bot's orders changed", stored, botChanged, "decides other orders"},
        {"a tick out of order", stored, record + "t 3" + record.substr(record.find(' ', record.rfind("t 11 ") + 2)),
         "tick 3 where tick 12 was due"},
        {"a finished record", stored, record + "end ticks=12 winner=- places=0,0,0,0,0 digest=0000000000000000\n",
         "already ended"},
        {"a seat's hero that is a bot", heroPastPlayers, record, "not one of the match's players"},
        {"no players", noPlayers, record, "does not fit"},
        {"far too big", stored, record + std::string(5 << 20, 'x') + "\n", "larger than"},
    };
    for (const auto& [what, state, text, why] : cases) {
        Room room("QX7K", Env(true), T0);
        std::string e;
        EXPECT_FALSE(room.Restore(state, text, T0, e)) << what;
        EXPECT_NE(e.find(why), std::string::npos) << what << ": " << e;
        // A refused restore must leave no half-built match behind in the room.
        EXPECT_FALSE(room.Playing()) << what;
    }
    // A torn last line is cut: the match goes on from the tick before it.
    Room torn("QX7K", Env(true), T0);
    // Three characters off the end take the line feed and a bit of tick 11's orders. That line was
    // never fully written, so it is dropped: ticks 0 to 10 are played and 11 is the next one due.
    ASSERT_TRUE(torn.Restore(stored, record.substr(0, record.size() - 3), T0, error)) << error;
    EXPECT_EQ(torn.MatchWorld()->Tick, 11);
}

// ---- the program itself ----

TEST(ServerData, AFileItCannotUseStopsTheServerWithTheReason) {
    TempFolder dir;
    std::ofstream(dir.File("text.db")) << "not a database\n";
    {
        // A file of this server's with random bytes written into its middle.
        std::string error;
        auto store = SqliteRoomStore::Open(dir.File("damaged.db"), error);
        ASSERT_TRUE(store) << error;
        std::vector<RoomWrite> writes = {W(RoomWrite::Kind::State, "PLAY", "s"),
                                         W(RoomWrite::Kind::BeginMatch, "PLAY", "header\n")};
        for (int t = 0; t < 200; ++t)
            writes.push_back(W(RoomWrite::Kind::Tick, "PLAY", std::string(500, 't') + "\n", t));
        ASSERT_TRUE(store->Apply(writes, error)) << error;
    }
    {
        Peek peek(dir.File("damaged.db"));
        ASSERT_EQ(sqlite3_exec(peek.Db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    {
        std::fstream f(dir.File("damaged.db"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(dir.File("damaged.db")) / 2));
        std::string noise(3000, '\0');
        // The noise is worked out from the index, so the damage is the same on every run and a
        // failure can be repeated. Byte 0 is 0 and byte 1 is 187.
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
        f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--data", dir.File("text.db")}, "not a usable SQLite database"},
        {{"--data", dir.File("no/such/folder.db")}, "cannot open"},
        {{"--data", dir.File("damaged.db")}, "the database is damaged"},
    };
    for (const auto& [args, why] : cases) {
        try {
            // The constructor throws when the server does not come up, and the exception's text
            // holds the log. Getting past this line is therefore the failure, and the checks are
            // in the handler.
            Testing::ServerProcess server(TB_SERVER_BINARY, args, 10s);
            ADD_FAILURE() << "the server started with " << args[1];
        } catch (const std::runtime_error& e) {
            const std::string log = e.what();
            EXPECT_NE(log.find(why), std::string::npos) << log;
            EXPECT_NE(log.find("refusing to start"), std::string::npos) << log;
        }
    }
    // The same file with --data none after it: memory only, so the server starts.
    Testing::ServerProcess server(TB_SERVER_BINARY, {"--data", dir.File("text.db"), "--data", "none"}, 10s);
    EXPECT_GT(server.Port(), 0);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(JournalRoom, ARestoredMatchWaitsForAPlayerWithALivingHero) {
    // Played on until one player's hero has died and the other's lives.
    Room first("QX7K", Env(true), T0);
    std::vector<Link> links;
    Kept kept;
    Begin(first, links, &kept);
    const auto alive = [&](const Room& room, size_t seat) {
        const Sim::Unit* hero = room.MatchWorld()->Get(room.Seats()[seat].HeroId);
        return hero && hero->Alive;
    };
    // One tick at a time, so the loop stops on the very tick where just one of the two heroes is
    // dead. If both die on the same tick it plays on to the match's end, and the check after it
    // says that the fixture no longer fits.
    while (first.Playing() && alive(first, 0) == alive(first, 1))
        Play(first, links, first.MatchWorld()->Tick + 1, &kept, T0);
    ASSERT_TRUE(first.Playing()) << "the fixture's match must outlive one of its players";
    const size_t dead = alive(first, 0) ? 1 : 0, living = 1 - dead;
    const int32_t tick = first.MatchWorld()->Tick;

    StoredRoom stored;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(kept.State, stored, error)) << error;
    Room restored("QX7K", Env(true), T0 + 5s);
    ASSERT_TRUE(restored.Restore(stored, kept.Record, T0 + 5s, error)) << error;
    // The dead hero's player is back first: shown the match, which stays held rather than running on
    // at a spectator's pace while the other player reconnects.
    std::vector<Link> again = {std::make_shared<FakeLink>(), std::make_shared<FakeLink>()};
    const char* names[] = {"Ann", "Bob"};
    ASSERT_EQ(restored.Join(again[dead], names[dead], 0, links[dead]->Token(), T0 + 6s), Room::JoinResult::Reclaimed);
    EXPECT_EQ(again[dead]->Last(MsgType::State)->State.Tick, tick);
    // No deadline at all: the room is not empty, so its grace is not running, and the plan clock
    // has not started because the one player present has no hero to give orders to.
    EXPECT_EQ(restored.NextDeadline(), std::nullopt);
    restored.OnTimer(T0 + 7s);
    EXPECT_EQ(restored.MatchWorld()->Tick, tick);
    // The living hero's player is back: the plan clock runs from now.
    ASSERT_EQ(restored.Join(again[living], names[living], 0, links[living]->Token(), T0 + 8s),
              Room::JoinResult::Reclaimed);
    ASSERT_TRUE(restored.NextDeadline());
    EXPECT_GT(*restored.NextDeadline(), T0 + 8s);
    // With no store given, the tick is resolved but not committed. That is enough, since the check
    // is only that the match moves again.
    Play(restored, again, tick + 1, nullptr, T0 + 8s);
    EXPECT_EQ(restored.MatchWorld()->Tick, tick + 1);
}

TEST_F(JournalRoom, TakenUpBetweenAMatchsEndAndItsLastStatesTheRoomIsInItsLobbyWithThatMatchsReplay) {
    // The last tick is resolved and handed to the store, and the process goes before its states are out.
    Room first("QX7K", Env(true), T0);
    std::vector<Link> links;
    Kept kept;
    Begin(first, links, &kept);
    TimePoint now = T0;
    // The same round as in Play, written out because the last tick must stay unhandled: once the
    // world is over, nothing is taken or committed, which is the moment this test is about.
    for (int guard = 0; guard < 1000 && !first.MatchWorld()->IsOver; ++guard) {
        now += 1h;
        const int32_t tick = first.MatchWorld()->Tick;
        for (size_t i = 0; i < links.size(); ++i) first.Receive(*links[i], Orders(tick, i), now);
        if (first.MatchWorld()->Tick == tick) first.OnTimer(now + 30min);
        if (!first.MatchWorld()->IsOver) {
            Take(first, kept);
            first.Committed(now + 30min);
        }
    }
    // The world is over and the room still counts as playing, since the final states wait for the
    // commit. The players' last state accordingly does not yet say that it is over.
    ASSERT_TRUE(first.Playing() && first.MatchWorld()->IsOver);
    EXPECT_FALSE(links[0]->Last(MsgType::State)->State.Over);
    kept.Kinds.clear();
    Take(first, kept);
    // The end before the state that says the room is in its lobby again.
    EXPECT_EQ(kept.Kinds, (std::vector{RoomWrite::Kind::Tick, RoomWrite::Kind::EndMatch, RoomWrite::Kind::State}));
    ASSERT_TRUE(IsReplayId(kept.Replay));
    StoredRoom stored;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(kept.State, stored, error)) << error;
    // What is stored already describes the room after the match: no match players, no heroes on
    // the seats and the replay's id. The record was emptied by the end, so the restore below finds
    // nothing to play on.
    EXPECT_EQ(stored.MatchPlayers, 0);
    EXPECT_EQ(stored.LastReplay, kept.Replay);
    for (const auto& seat : stored.Seats) EXPECT_EQ(seat.HeroId, -1);

    Room restored("QX7K", Env(true), T0 + 5s);
    ASSERT_TRUE(restored.Restore(stored, kept.Record, T0 + 5s, error)) << error;
    EXPECT_FALSE(restored.Playing());
    auto back = std::make_shared<FakeLink>();
    ASSERT_EQ(restored.Join(back, "Ann", 0, links[0]->Token(), T0 + 6s), Room::JoinResult::Reclaimed);
    const auto lobby = back->Last(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_FALSE(lobby->Lobby.Playing);
    EXPECT_EQ(lobby->Lobby.Replay, kept.Replay);
    // Committed after all, the room sends the match's end with the same replay.
    first.Committed(now + 30min);
    EXPECT_TRUE(links[0]->Last(MsgType::State)->State.Over);
    // The id was fixed when the end was written, not when it was sent. A player told of it by the
    // restarted server and one told by this room therefore ask for the same replay.
    EXPECT_EQ(first.LastReplay(), kept.Replay);
}

} // namespace
} // namespace Tinderbrisk::Server
