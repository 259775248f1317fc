/*
 * Splits the query of a page address into parts, sorts out the ones that belong to a link, and
 * builds such addresses in turn. Read and WithoutLinks cut a query at each "&" in the same way and
 * look the decoded key up with Find, so they agree on which parts are a link's. Read gathers the
 * values first and judges them afterwards, because the rules on repeats and combinations need the
 * whole query. No state is kept between calls; QueryOf and WithoutQuery return views into the
 * caller's address, which must outlive them.
 */
#include "Prototype/Links.h"

#include <algorithm>
#include <array>
#include <optional>

#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype::Links {

namespace {

// Row order matters: Read files each value under its row's index and takes them back as seen[0],
// seen[1] and seen[2]. A new row therefore goes at the end, or those indices move with it.
constexpr std::array<KeyRow, 3> KeyTable{{
    {"room", Key::Room, NoRoomText},
    {"replay", Key::Replay, NoReplayText},
    {"tick", Key::Tick, NoReplayText},
}};

// The result points into KeyTable itself, which lets Read turn it back into an index by
// subtraction. Names match by exact case.
const KeyRow* Find(std::string_view name) {
    for (const KeyRow& row : KeyTable)
        if (row.Name == name) return &row;
    return nullptr;
}

bool AlphaNumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A whole number of digits alone (no sign, no blank), 0..MaxTick.
std::optional<int32_t> ReadTick(std::string_view s) {
    // Five digits keep v well inside int32_t and reach 99999, the present MaxTick; a larger
    // MaxTick needs a longer limit here. Leading zeros count towards the length: "00042" reads as
    // 42, "000042" is refused.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > MaxTick) return std::nullopt;
    return v;
}

Target Refuse(const char* why) {
    Target t;
    t.What = Kind::Refused;
    t.Refusal = why;
    return t;
}

} // namespace

std::span<const KeyRow> Keys() { return KeyTable; }

bool ValidCode(std::string_view code) {
    return code.size() == CodeChars && std::all_of(code.begin(), code.end(), AlphaNumeric);
}

bool ValidReplayId(std::string_view id) {
    return id.size() == ReplayIdChars &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view QueryOf(std::string_view address) {
    const std::size_t hash = address.find('#');
    // The fragment is cut off first, so a "?" inside it is not taken for the start of a query.
    // Without a "#", hash is npos and the whole address stays.
    const std::string_view head = address.substr(0, hash);
    const std::size_t q = head.find('?');
    return q == std::string_view::npos ? std::string_view() : head.substr(q + 1);
}

std::string_view WithoutQuery(std::string_view address) {
    // npos is the largest size_t, so the smaller of the two is the mark that comes first, or the
    // whole address when neither is there.
    return address.substr(0, std::min(address.find('?'), address.find('#')));
}

std::string WithoutLinks(std::string_view address) {
    const std::size_t hash = address.find('#');
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : address.substr(hash);
    const std::string_view head = address.substr(0, hash);
    const std::size_t q = head.find('?');
    if (q == std::string_view::npos) return std::string(address);
    std::string kept;
    std::string_view rest = head.substr(q + 1);
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        // The key is decoded for the lookup alone and the part is kept as written, so its encoding
        // survives. Empty parts vanish: "?a=1&&room=ABCD&b=2#x" becomes "?a=1&b=2#x".
        if (!part.empty() && !Find(PercentDecode(part.substr(0, part.find('='))))) {
            kept += kept.empty() ? "?" : "&";
            kept += part;
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return std::string(head.substr(0, q)) + kept + std::string(fragment);
}

Target Read(std::string_view query) {
    // An empty optional means the key was not given, which differs from a key given with an empty
    // value.
    std::array<std::optional<std::string>, KeyTable.size()> seen;
    const KeyRow* refused = nullptr; // the first key whose value or count is wrong
    std::string_view rest = query;
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        const std::size_t eq = part.find('=');
        const std::string key = PercentDecode(part.substr(0, eq));
        if (const KeyRow* row = Find(key)) {
            auto& slot = seen[static_cast<std::size_t>(row - KeyTable.data())];
            // A key given twice is refused: which of the two was meant is anybody's guess.
            if (slot && !refused) refused = row;
            // "room" without "=" counts as given but empty, so it is refused later by its shape
            // and not passed over as no link.
            slot = eq == std::string_view::npos ? std::string() : PercentDecode(part.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    const auto& room = seen[0];
    const auto& replay = seen[1];
    const auto& tick = seen[2];
    // Repeats are judged before anything else, so "room=ABCD&room=ABCD" is refused although both
    // values agree.
    if (refused) return Refuse(refused->Refusal);
    // A link is for one thing: a room or a replay.
    if (room && (replay || tick)) return Refuse(NoRoomText);
    if (room) {
        if (!ValidCode(*room)) return Refuse(NoRoomText);
        Target t;
        t.What = Kind::Room;
        t.Room = *room;
        for (char& c : t.Room)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return t;
    }
    if (tick && !replay) return Refuse(NoReplayText);
    if (replay) {
        if (!ValidReplayId(*replay)) return Refuse(NoReplayText);
        Target t;
        t.What = Kind::Replay;
        t.Replay = *replay;
        if (tick) {
            const std::optional<int32_t> at = ReadTick(*tick);
            if (!at) return Refuse(NoReplayText);
            t.Tick = *at;
        }
        return t;
    }
    // No link key was found: Kind::None, which is not a refusal.
    return {};
}

std::string RoomLink(std::string_view pageAddress, std::string_view code) {
    return std::string(WithoutQuery(pageAddress)) + "?room=" + std::string(code);
}

std::string ReplayLink(std::string_view pageAddress, std::string_view id, int32_t tick) {
    std::string link = std::string(WithoutQuery(pageAddress)) + "?replay=" + std::string(id);
    if (tick >= 0) link += "&tick=" + std::to_string(tick);
    return link;
}

} // namespace Tinderbrisk::Prototype::Links
