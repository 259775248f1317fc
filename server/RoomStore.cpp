/*
 * Turns a room's kept state into JSON text and back, and holds finished matches' replays in
 * memory. The small field readers throw on a missing key or a value of the wrong type or range,
 * and DecodeRoomState catches that and answers false with a reason, so a caller sees no exception
 * from a bad field. The memory store keeps only ended matches; its methods that touch them share
 * one mutex.
 */
#include "server/RoomStore.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Server {

namespace {

using Json = nlohmann::json;

constexpr char Hex[] = "0123456789abcdef";

// High half of the byte first: 0xa7 becomes "a7". The digits must stay lower case, since
// DigestFromHex refuses upper case.
std::string DigestHex(const TokenDigest& d) {
    std::string out;
    out.reserve(2 * d.size());
    for (const uint8_t b : d) {
        out.push_back(Hex[b >> 4]);
        out.push_back(Hex[b & 15]);
    }
    return out;
}

// The inverse of DigestHex: "a7" gives 10 * 16 + 7 = 167. On a bad digit the bytes before it are
// already written to out, so out means nothing after false.
bool DigestFromHex(std::string_view text, TokenDigest& out) {
    if (text.size() != 2 * out.size()) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// Reads one integer field in [min, max]; throws on anything else, caught by the decoder.
int32_t Int(const Json& j, const char* key, int32_t min, int32_t max) {
    const Json& v = j.at(key);
    if (!v.is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
    // Compared as 64 bits before the cast, so that 4294967296 is refused instead of being narrowed
    // to 0.
    const int64_t n = v.get<int64_t>();
    if (n < min || n > max)
        throw std::invalid_argument(std::string(key) + " is outside " + std::to_string(min) + ".." +
                                    std::to_string(max));
    return static_cast<int32_t>(n);
}

// The reference points into j, so it must not outlive the document. The limit counts bytes, not
// characters: a name with accented letters reaches it sooner.
const std::string& Str(const Json& j, const char* key, size_t maxBytes) {
    const Json& v = j.at(key);
    if (!v.is_string()) throw std::invalid_argument(std::string(key) + " is not a string");
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > maxBytes) throw std::invalid_argument(std::string(key) + " is too long");
    return s;
}

bool Bool(const Json& j, const char* key) {
    const Json& v = j.at(key);
    if (!v.is_boolean()) throw std::invalid_argument(std::string(key) + " is not true or false");
    return v.get<bool>();
}

} // namespace

int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Checks no ranges itself: a room without seats would be written, but DecodeRoomState would refuse
// it. The order of the seats matters, because "host" is an index into them.
std::string EncodeRoomState(const StoredRoom& room) {
    Json seats = Json::array();
    for (const StoredSeat& s : room.Seats)
        seats.push_back({{"name", s.Name},
                         {"kit", s.Kit},
                         {"token", DigestHex(s.TokenHash)},
                         {"shown", s.TokenShown},
                         {"hero", s.HeroId}});
    Json j = {{"code", room.Code},
              {"bots", room.Bots},
              {"clock", room.ClockSpeed},
              {"host", room.Host},
              {"shared", room.Shared},
              {"replay", room.LastReplay},
              {"players", room.MatchPlayers},
              {"seats", std::move(seats)}};
    // A room of Normal bots is stored as it always was.
    if (room.Level != Sim::BotLevel::Normal) j["level"] = Sim::ToString(room.Level);
    // Only when set, so that every other room's state reads as it always has.
    if (room.Public) j["public"] = true;
    // Names are cleaned text, but replace rather than throw should one ever not be UTF-8.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool DecodeRoomState(std::string_view text, StoredRoom& room, std::string& error) {
    if (text.size() > MaxRoomStateBytes) {
        error = "the room's state is larger than " + std::to_string(MaxRoomStateBytes) + " bytes";
        return false;
    }
    // With exceptions switched off, broken text comes back as a discarded value; a throw here
    // would escape, as the try block starts only below.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "the room's state is not a JSON object";
        return false;
    }
    try {
        // Filled apart from the caller's room, which is assigned only once every field has passed,
        // so a failure leaves it unchanged.
        StoredRoom r;
        r.Code = Str(j, "code", CodeLength);
        if (r.Code.size() != CodeLength || !std::all_of(r.Code.begin(), r.Code.end(), IsCodeCharacter))
            throw std::invalid_argument("code is not a room code");
        r.Bots = Int(j, "bots", 0, Sim::Net::MaxBots);
        r.ClockSpeed = Int(j, "clock", 0, Sim::Net::ClockSpeeds - 1);
        // The encoder leaves the key out for Normal, so a missing level is no error; one that is
        // present must parse.
        if (const auto level = j.find("level"); level != j.end()) {
            const auto parsed =
                level->is_string() ? Sim::ParseBotLevel(level->get_ref<const std::string&>()) : std::nullopt;
            if (!parsed) throw std::invalid_argument("level is not a bot level");
            r.Level = *parsed;
        }
        r.Shared = Bool(j, "shared");
        r.LastReplay = Str(j, "replay", 32);
        if (!r.LastReplay.empty() && !IsReplayId(r.LastReplay)) throw std::invalid_argument("replay is not an id");
        r.MatchPlayers = Int(j, "players", 0, Sim::Net::MaxHeroes);
        // Bool throws on a missing key, so contains comes first: absent means not public, while a
        // value such as 1 still fails.
        r.Public = j.contains("public") && Bool(j, "public");
        const Json& seats = j.at("seats");
        if (!seats.is_array() || seats.empty() || seats.size() > static_cast<size_t>(Sim::Net::MaxHeroes))
            throw std::invalid_argument("seats must be a list of 1.." + std::to_string(Sim::Net::MaxHeroes));
        for (const Json& s : seats) {
            if (!s.is_object()) throw std::invalid_argument("a seat is not an object");
            StoredSeat seat;
            seat.Name = Str(s, "name", 64);
            seat.Kit = Int(s, "kit", 0, Sim::StarterKitCount - 1);
            if (!DigestFromHex(Str(s, "token", 64), seat.TokenHash))
                throw std::invalid_argument("a seat's token digest is not 64 hex digits");
            seat.TokenShown = Bool(s, "shown");
            seat.HeroId = Int(s, "hero", -1, Sim::Net::MaxHeroes - 1);
            r.Seats.push_back(std::move(seat));
        }
        // Read after the seats because they set its range: three seats allow 0 to 2. The refusal
        // of an empty list above keeps that range from being empty.
        r.Host = Int(j, "host", 0, static_cast<int32_t>(r.Seats.size()) - 1);
        room = std::move(r);
        return true;
    } catch (const std::exception& e) {
        // nlohmann's own messages name the missing key; ours say what is wrong with a value.
        error = std::string("the room's state is unreadable: ") + e.what();
        return false;
    }
}

// Writes other than a match's end are dropped. When the store is full, the replay that was added
// first makes room, whatever its Time.
bool MemoryRoomStore::Apply(std::span<const RoomWrite> writes, std::string&) {
    std::lock_guard lock(_mutex);
    for (const RoomWrite& w : writes) {
        if (w.What != RoomWrite::Kind::EndMatch) continue;
        if (_kept.size() >= MaxReplays) _kept.erase(_kept.begin());
        _kept.push_back({w.Replay, w.Time, w.Text});
    }
    return true;
}

bool MemoryRoomStore::Load(std::vector<LoadedRoom>& rooms, std::string&) {
    rooms.clear();
    return true;
}

// Returns a copy made under the lock, so a later Prune cannot touch it. A replay older than since
// is not found even while it is still kept.
std::optional<std::string> MemoryRoomStore::Replay(std::string_view id, int64_t since) {
    std::lock_guard lock(_mutex);
    for (const Kept& k : _kept)
        if (k.Id == id && k.Time >= since) return k.Text;
    return std::nullopt;
}

// A replay whose time equals before stays, matching the inclusive since in Replay.
bool MemoryRoomStore::Prune(int64_t before, std::string&) {
    std::lock_guard lock(_mutex);
    std::erase_if(_kept, [&](const Kept& k) { return k.Time < before; });
    return true;
}

} // namespace Tinderbrisk::Server
