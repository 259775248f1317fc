// Who is there: the host takes a seat out of the room before a match (the seat goes as if its player
// had left, the player is told why, and the seat's token gets nobody back in), and a ready player who
// asked is told whom the tick still waits for.
#include "server/Room.h"
#include "server/Log.h"

namespace Tinderbrisk::Server {

void Room::RemoveByHost(std::string_view name, TimePoint now) {
    if (_closed || Playing()) return;
    for (size_t i = 0; i < _seats.size(); ++i) {
        if (_seats[i].Name != name) continue;
        if (static_cast<int32_t>(i) == _host) return; // a host leaves, it is not removed
        if (_removedTokens.size() >= MaxRemovedTokens) _removedTokens.erase(_removedTokens.begin());
        _removedTokens.push_back(_seats[i].TokenHash);
        LinkPtr link = _seats[i].Link;
        LogInfo(_code, "seat \"" + _seats[i].Name + "\" removed by the host");
        if (link) SendError(*link, Sim::Net::RemovedText);
        RemoveSeat(i, now);
        if (link) link->Detached(*this);
        return;
    }
}

void Room::NoteWaiting() {
    if (!_world || _closed) return;
    std::vector<std::string> names;
    bool anyReady = false;
    for (const Seat& s : _seats) {
        if (!s.Connected() || !SeatedHeroAlive(s)) continue;
        if (s.Ready) anyReady = true;
        else names.push_back(s.Name);
    }
    if (names != _waitingNames) {
        _waitingNames = names;
        ++_waitingVersion;
    }
    if (names.empty() || !anyReady) return;
    std::string text;
    for (Seat& s : _seats) {
        if (!s.Connected() || !s.Ready || s.WaitingSeen == _waitingVersion || !s.Link->WantsWaiting()) continue;
        if (text.empty()) {
            Sim::Net::NetMsg msg;
            msg.T = Sim::Net::MsgType::Waiting;
            msg.Names = names;
            text = Sim::Net::Serialize(msg);
        }
        s.WaitingSeen = _waitingVersion;
        s.Link->Send(text);
    }
}

bool Room::RemovedToken(std::string_view token) const {
    if (token.empty() || _removedTokens.empty()) return false;
    const TokenDigest digest = DigestToken(token);
    for (const TokenDigest& d : _removedTokens)
        if (SameDigest(d, digest)) return true;
    return false;
}

} // namespace Tinderbrisk::Server
