/*
 * Keeps the rooms in a map from code to shared entry, guarded by one mutex. The ways in (Create,
 * CreateAs, Insert) test the cap and the code and store the entry under a single hold of the lock,
 * so two callers cannot win the same code or the last free place. Find and Snapshot hand out
 * shared pointers, which keep an entry alive after it has left the map.
 */
#include "server/Lobby.h"

#include "server/Metrics.h"
#include "server/Random.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {

std::shared_ptr<RoomEntry> Lobby::Create(const Maker& make) {
    std::lock_guard lock(_mutex);
    if (_rooms.size() >= _maxRooms) return nullptr;
    // 31^4 is about 923,000 codes; with at most _maxRooms taken a fresh draw is nearly always free.
    std::string code;
    // NewCode must sooner or later return an unused code, or this loop never ends and holds the
    // lock.
    do code = NewCode ? NewCode() : RandomCode();
    while (_rooms.contains(code));
    // make runs with the lock held, so it must not call back into this lobby: the mutex is not
    // recursive.
    auto entry = make(code);
    _rooms.emplace(code, entry);
    TB_ASSERT(_rooms.size() <= _maxRooms);
    if (_stats) {
        _stats->Rooms.store(static_cast<int64_t>(_rooms.size()), std::memory_order_relaxed);
        _stats->RoomsCreated.fetch_add(1, std::memory_order_relaxed);
    }
    return entry;
}

// Nothing is reserved. Another room may take the code once the lock is released, which is why
// CreateAs tests it again.
std::string Lobby::FreshCode() {
    std::lock_guard lock(_mutex);
    std::string code;
    do code = NewCode ? NewCode() : RandomCode();
    while (_rooms.contains(code));
    return code;
}

std::shared_ptr<RoomEntry> Lobby::CreateAs(const std::string& code, const Maker& make) {
    std::lock_guard lock(_mutex);
    if (_rooms.size() >= _maxRooms || _rooms.contains(code)) return nullptr;
    auto entry = make(code);
    _rooms.emplace(code, entry);
    if (_stats) {
        _stats->Rooms.store(static_cast<int64_t>(_rooms.size()), std::memory_order_relaxed);
        _stats->RoomsCreated.fetch_add(1, std::memory_order_relaxed);
    }
    return entry;
}

bool Lobby::Insert(const std::string& code, std::shared_ptr<RoomEntry> entry) {
    std::lock_guard lock(_mutex);
    if (_rooms.size() >= _maxRooms || _rooms.contains(code)) return false;
    _rooms.emplace(code, std::move(entry));
    // RoomsCreated stays as it is: the room is put back, not newly made.
    if (_stats) _stats->Rooms.store(static_cast<int64_t>(_rooms.size()), std::memory_order_relaxed);
    return true;
}

std::shared_ptr<RoomEntry> Lobby::Find(const std::string& code) {
    std::lock_guard lock(_mutex);
    auto it = _rooms.find(code);
    return it == _rooms.end() ? nullptr : it->second;
}

void Lobby::Remove(const std::string& code, const RoomEntry* entry) {
    std::shared_ptr<RoomEntry> doomed; // destroyed outside the lock
    // Locked after doomed is declared, so the lock is released first and the entry's destructor
    // may use the lobby.
    std::lock_guard lock(_mutex);
    auto it = _rooms.find(code);
    if (it == _rooms.end() || it->second.get() != entry) return;
    doomed = std::move(it->second);
    _rooms.erase(it);
    if (_stats) _stats->Rooms.store(static_cast<int64_t>(_rooms.size()), std::memory_order_relaxed);
}

std::vector<std::shared_ptr<RoomEntry>> Lobby::Snapshot() {
    std::lock_guard lock(_mutex);
    std::vector<std::shared_ptr<RoomEntry>> out;
    out.reserve(_rooms.size());
    for (auto& [code, entry] : _rooms) out.push_back(entry);
    return out;
}

void Lobby::Clear() {
    std::unordered_map<std::string, std::shared_ptr<RoomEntry>> doomed;
    {
        std::lock_guard lock(_mutex);
        // The swap empties the map at once; the entries go when doomed does, with the mutex
        // already free.
        doomed.swap(_rooms);
    }
    if (_stats) _stats->Rooms.store(0, std::memory_order_relaxed);
}

size_t Lobby::Count() {
    std::lock_guard lock(_mutex);
    return _rooms.size();
}

} // namespace Tinderbrisk::Server
