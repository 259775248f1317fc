#pragma once
// The rooms and records in one SQLite file, in WAL mode with synchronous=NORMAL: a committed write
// survives a crash of the process (not necessarily of the machine), and readers never wait for the
// writer. Every statement is prepared once with bound parameters.

#include <memory>
#include <string>

#include "RoomStore.h"

namespace Tinderbrisk::Server {

class SqliteRoomStore final : public RoomStore {
public:
    static constexpr int SchemaVersion = 1;

    // Opens or creates the file (owner-only). Null with a reason when it cannot be opened, is not a
    // database, or holds another schema version.
    static std::unique_ptr<SqliteRoomStore> Open(const std::string& path, std::string& error);
    ~SqliteRoomStore() override;

    bool Durable() const override { return true; }
    bool Apply(std::span<const RoomWrite> writes, std::string& error) override;
    bool Load(std::vector<LoadedRoom>& rooms, std::string& error) override;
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
