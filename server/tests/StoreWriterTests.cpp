// The writer's way with failed commits (held back in order, tried again, made whole) and the start's
// way with a room it cannot bring back (set aside, nothing changed before the start knows).

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/SqliteStore.h"
#include "server/StoreWriter.h"

namespace {

using namespace Tinderbrisk::Server;
using namespace std::chrono_literals;
using Kind = RoomWrite::Kind;

// Fields that are not named keep the defaults, an empty text and tick 0. The DropSuperseded cases
// put the tick's number in the text and leave Tick alone, because Show prints the text but not
// Tick.
RoomWrite W(Kind what, std::string code, std::string text = {}, int32_t tick = 0) {
    RoomWrite w;
    w.What = what;
    w.Code = std::move(code);
    w.Text = std::move(text);
    w.Tick = tick;
    return w;
}

// "S:AB:x" for each write: its kind, room and text.
std::string Show(const std::vector<RoomWrite>& writes) {
    std::string out;
    for (const RoomWrite& w : writes) {
        // The letters are picked by the enum's numeric value, so they must stand in the order
        // State, BeginMatch, Tick, EndMatch, Drop. A reordered or longer Kind needs this string
        // changed with it.
        const char* kind = "SBTED";
        out += std::string(1, kind[static_cast<int>(w.What)]) + ":" + w.Code + ":" + w.Text + " ";
    }
    return out;
}

// Each case compares the whole printed result, so a wrong order fails as well as a write too many
// or too few. Show puts a blank after every write, which is why the expected strings end in one.
TEST(DropSuperseded, LeavesOutOnlyWhatALaterWriteOfTheSameRoomMakesMoot) {
    struct Case {
        const char* Name;
        std::vector<RoomWrite> In;
        std::string Out;
    };
    const std::vector<Case> cases = {
        {"a state before a state", {W(Kind::State, "AA", "1"), W(Kind::State, "AA", "2")}, "S:AA:2 "},
        {"states of two rooms", {W(Kind::State, "AA", "1"), W(Kind::State, "BB", "2")}, "S:AA:1 S:BB:2 "},
        {"ticks of a running match stay",
         {W(Kind::BeginMatch, "AA", "h"), W(Kind::Tick, "AA", "0"), W(Kind::Tick, "AA", "1")},
         "B:AA:h T:AA:0 T:AA:1 "},
        {"a match that ended: its header and ticks go, the record stays",
         {W(Kind::BeginMatch, "AA", "h"), W(Kind::Tick, "AA", "0"), W(Kind::Tick, "BB", "x"),
          W(Kind::EndMatch, "AA", "rec")},
         "T:BB:x E:AA:rec "},
        {"a new match: the old one's ticks go",
         {W(Kind::Tick, "AA", "5"), W(Kind::BeginMatch, "AA", "h2"), W(Kind::Tick, "AA", "0")},
         "B:AA:h2 T:AA:0 "},
        {"a drop: everything before it goes but the finished records",
         {W(Kind::State, "AA", "1"), W(Kind::EndMatch, "AA", "rec"), W(Kind::Tick, "AA", "0"), W(Kind::Drop, "AA")},
         "E:AA:rec D:AA: "},
        {"a room made again after a drop", {W(Kind::Drop, "AA"), W(Kind::State, "AA", "new")}, "D:AA: S:AA:new "},
    };
    for (const Case& c : cases) {
        std::vector<RoomWrite> writes = c.In;
        DropSuperseded(writes);
        EXPECT_EQ(Show(writes), c.Out) << c.Name;
    }
}

// Refuses its first Failing commits, then keeps everything in the order applied.
class FlakyStore final : public RoomStore {
public:
    explicit FlakyStore(int failing) : _failing(failing) {}
    bool Durable() const override { return true; }
    // A commit is taken whole or not at all: a refused one leaves Kept untouched, so writes that
    // are tried again do not show up twice. The countdown goes by commits and not by writes; with
    // 8, eight calls fail and the ninth is kept, however many writes it carries.
    bool Apply(std::span<const RoomWrite> writes, std::string& error) override {
        std::lock_guard lock(Mutex);
        ++Commits;
        if (_failing > 0) {
            --_failing;
            error = "disk full";
            return false;
        }
        for (const RoomWrite& w : writes) Kept.push_back(w);
        return true;
    }
    bool Load(std::vector<LoadedRoom>&, std::string&) override { return true; }
    std::optional<std::string> Replay(std::string_view, int64_t) override { return std::nullopt; }
    bool Prune(int64_t, std::string&) override { return true; }

    std::mutex Mutex;
    // Guarded by Mutex while a writer is running, since the tests look at it from their own
    // thread. They read it without the lock once the writer is destroyed or closed.
    std::vector<RoomWrite> Kept;
    int Commits = 0;

private:
    int _failing;
};

TEST(StoreWriter, FailedCommitsAreHeldBackInOrderAndTriedAgainUntilTheyGoIn) {
    SetLogLevel(LogLevel::Off);
    FlakyStore store(8);
    Metrics stats;
    std::atomic<int> done{0};
    std::string expected;
    {
        // The block ends the writer's life before the last two checks, so its destructor has run
        // when done and Kept are read. The store, the metrics and done are declared outside so
        // that they outlive it.
        StoreWriter writer(store, std::chrono::hours(1), &stats);
        std::vector<RoomWrite> writes = {W(Kind::State, "AA", "s"), W(Kind::BeginMatch, "AA", "h")};
        writer.Submit(writes, [&] { ++done; });
        for (int t = 0; t < 5; ++t) {
            writes = {W(Kind::Tick, "AA", std::to_string(t), t)};
            writer.Submit(writes, [&] { ++done; });
            std::this_thread::sleep_for(5ms);
        }
        expected = "S:AA:s B:AA:h T:AA:0 T:AA:1 T:AA:2 T:AA:3 T:AA:4 ";
        // Nothing new comes: the held-back writes go in by themselves once the store takes them.
        const auto until = std::chrono::steady_clock::now() + 10s;
        // The ten seconds are a ceiling and not a wait: the loop leaves at the first kept write,
        // and a writer that never succeeds fails the checks below instead of hanging the test.
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(store.Mutex);
                if (!store.Kept.empty()) break;
            }
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(writer.Healthy());
        EXPECT_EQ(stats.StoreHealthy.load(), 1);
        EXPECT_EQ(stats.StoreUnwritten.load(), 0);
        EXPECT_EQ(stats.StoreFailures.load(), 8u);
    }
    // The game was not held up: every completion ran, failed commit or not.
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(Show(store.Kept), expected);
}

TEST(StoreWriter, WhileTheStoreRefusesItIsUnhealthyAndAStopGivesUpAfterItsRetries) {
    SetLogLevel(LogLevel::Off);
    FlakyStore store(1 << 20);
    Metrics stats;
    StoreWriter writer(store, std::chrono::hours(1), &stats);
    std::vector<RoomWrite> writes = {W(Kind::State, "AA", "s")};
    writer.Submit(writes, {});
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (writer.Healthy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(writer.Healthy());
    EXPECT_EQ(stats.StoreHealthy.load(), 0);
    EXPECT_EQ(stats.StoreUnwritten.load(), 1);
    const auto stopping = std::chrono::steady_clock::now();
    // Close must return although the write still cannot go in. The limit checked is ten times the
    // 300 ms granted, which leaves room for a slow machine.
    writer.Close(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
    EXPECT_TRUE(store.Kept.empty());
}

struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-aside-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
    std::string Path;
};

// Reads the file through a connection of its own, past the store under test. A query that fails
// gives -1, which no count can be. The statement is finalized first because sqlite3_close refuses
// a connection that still has one.
int64_t Number(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

TEST(SqliteStore, LoadChangesNothingAndSettleSetsARoomAsideAlone) {
    SetLogLevel(LogLevel::Off);
    TempFolder dir;
    const std::string path = dir.Path + "/rooms.db";
    std::string error;
    {
        // Every stage before the last closes its store at the end of its block, so what the next
        // one sees comes from the file and not from memory.
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(
            store->Apply(std::vector<RoomWrite>{W(Kind::State, "GOOD", "g"), W(Kind::BeginMatch, "GOOD", "h\n"),
                                                W(Kind::Tick, "GOOD", "t0\n", 0), W(Kind::State, "BADR", "b"),
                                                W(Kind::BeginMatch, "BADR", "hb\n"), W(Kind::Tick, "BADR", "u0\n", 0)},
                         error))
            << error;
    }
    // Two counts in one number: rows times 1000 plus the rows whose first is set. Two rooms that
    // both have it give 2002.
    const char* const shape = "SELECT count(*) * 1000 + sum(first IS NOT NULL) FROM rooms";
    const int64_t before = Number(path, shape), ticks = Number(path, "SELECT count(*) FROM ticks");
    {
        // A start that reads and then gives up leaves the file as it was.
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        std::vector<LoadedRoom> rooms;
        ASSERT_TRUE(store->Load(rooms, error)) << error;
        ASSERT_EQ(rooms.size(), 2u);
    }
    EXPECT_EQ(Number(path, shape), before);
    EXPECT_EQ(Number(path, "SELECT count(*) FROM ticks"), ticks);
    {
        auto store = SqliteRoomStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        std::vector<LoadedRoom> rooms;
        ASSERT_TRUE(store->Load(rooms, error)) << error;
        // BADR was stored after GOOD yet is expected at index 0. The lines below take it by that
        // index, so they depend on this order.
        ASSERT_EQ(rooms[0].Code, "BADR");
        const SetAsideRoom aside{rooms[0].Code, rooms[0].State, rooms[0].Record, "hand-edited", 1234};
        // Settle is told of BADR alone. GOOD is not mentioned and must still load afterwards with
        // its record, the header followed by its tick.
        ASSERT_TRUE(store->Settle(std::vector<SetAsideRoom>{aside}, error)) << error;
    }
    auto store = SqliteRoomStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    std::vector<LoadedRoom> rooms;
    ASSERT_TRUE(store->Load(rooms, error)) << error;
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].Code, "GOOD");
    EXPECT_EQ(rooms[0].Record, "h\nt0\n");
    const auto aside = store->SetAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].Code, "BADR");
    EXPECT_EQ(aside[0].State, "b");
    EXPECT_EQ(aside[0].Record, "hb\nu0\n");
    EXPECT_EQ(aside[0].Reason, "hand-edited");
    EXPECT_EQ(aside[0].Time, 1234);
}

} // namespace
