#pragma once
// The rooms and records in one SQLite file, in WAL mode with synchronous=NORMAL: a committed write
// survives a crash of the process (not necessarily of the machine), and readers never wait for the
// writer. Every statement is prepared once with bound parameters. The running records' tick lines
// are appended in the order written, so a commit of many rooms' ticks writes a few pages at the end
// of one table; the lines no running match needs any more are swept away every few thousand.

#include <memory>
#include <string>

#include "server/RoomStore.h"

namespace Tinderbrisk::Server {

class SqliteRoomStore final : public RoomStore {
public:
    static constexpr int SchemaVersion = 2;

    // Opens or creates the file (owner-only); a file of version 1 is brought to this version. Null
    // with a reason when it cannot be opened, is not a database, fails SQLite's quick_check, or holds
    // another schema version.
    static std::unique_ptr<SqliteRoomStore> Open(const std::string& path, std::string& error);
    ~SqliteRoomStore() override;

    bool Durable() const override { return true; }
    bool Apply(std::span<const RoomWrite> writes, std::string& error) override;
    bool Load(std::vector<LoadedRoom>& rooms, std::string& error) override;
    // Also writes each running record of the last Load back whole, so that a match waiting for its
    // players keeps no tick line of the matches played after it.
    bool Settle(std::span<const SetAsideRoom> setAside, std::string& error) override;
    std::vector<SetAsideRoom> SetAside() override;
    std::optional<std::string> Replay(std::string_view id, int64_t since) override;
    bool Prune(int64_t before, std::string& error) override;

    struct Impl;

private:
    explicit SqliteRoomStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

// Where the data file goes by default: $XDG_STATE_HOME/tinderbrisk/rooms.db, else
// ~/.local/state/tinderbrisk/rooms.db; the folders are made (owner-only) when missing. Empty with a
// reason when neither variable is set or a folder cannot be made.
std::string DefaultDataPath(std::string& error);

} // namespace Tinderbrisk::Server
