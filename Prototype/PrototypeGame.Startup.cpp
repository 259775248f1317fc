// The start-up sequence and the two unattended command-line modes:
//   -nettest       create a room on the game server, report in the debug log whether a lobby came back, quit;
//   -shot PATH     capture the setup screen, a scripted match and a fight to three PNG files, quit;
//   -replay FILE   open a match record in the replay viewer (the Replays screen says why when it cannot);
//   -join CODE     open the join screen of a room, as its link does in the browser.
// RunStartup (from Initialize) reads the arguments and queues the mode's steps; StartupFrame (from
// every FrameUpdate, after the network pump) runs them. A step returns false to be asked again in the
// next frame (a wait) and true to let the next step run at once, so everything between two waits
// happens within one frame while the ordinary frames and GUI passes go on around it.

#include "Prototype/PrototypeGame.h"
#include "Prototype/CommandLine.h"
#include "Prototype/WatchLink.h"
#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

namespace {

constexpr double NetTestSeconds = 15;

std::string ReplaceAll(std::string s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// A step that lets n frames go by. It is first asked in the frame that reaches it (or at start-up,
// before the first frame), so it is done when asked for the (n + 1)-th time.
std::function<bool()> WaitFrames(int n) {
    return [n, asked = 0]() mutable { return ++asked > n; };
}

} // namespace

void PrototypeGame::RunStartup() {
    const std::vector<std::string>& args = _platform.Arguments();
    // The program refuses an option without its value; a host that passes arguments on unchecked (the
    // page's query) gets nothing started by one.
    const std::optional<std::string> shot = CommandLine::ValueOf(args, "-shot");
    const std::optional<std::string> replay = CommandLine::ValueOf(args, "-replay");
    if (CommandLine::Has(args, "-nettest")) RunNetTest();
    else if (shot) RunShots(*shot);
    else if (replay) OpenReplayFile(*replay);
    else if (const auto watch = WatchCodeFromAddress(_platform.PageAddress())) WatchFromLink(*watch);
    else OpenStartLink();
    StartupFrame(); // the steps reached before the first frame
}

void PrototypeGame::StartupFrame() {
    while (!_startup.empty()) {
        // Taken out before it runs, so that a step may queue more steps.
        std::function<bool()> step = std::move(_startup.front());
        if (!step()) {
            _startup.front() = std::move(step);
            return;
        }
        _startup.pop_front();
    }
}

void PrototypeGame::RunNetTest() {
    // The test connects under its own name; the player's stored name is put back afterwards.
    const std::optional<std::string> storedName = _platform.GetSetting("name");
    OpenOnlineMenu();
    _online.PlayerName = "NetTest";
    Sim::Net::NetMsg hello;
    hello.T = Sim::Net::MsgType::Create;
    hello.Name = "NetTest";
    hello.Kit = static_cast<int32_t>(StarterKit::Warrior);
    _online.Connect(hello);
    const double deadline = _platform.RealTimeSinceStartup() + NetTestSeconds;

    _startup.push_back(
        [this, deadline] { return _online.Lobby().has_value() || _platform.RealTimeSinceStartup() >= deadline; });
    _startup.push_back([this, storedName] {
        const auto& lobby = _online.Lobby();
        if (!lobby) {
            const Net::NetSocket& net = _online.Socket();
            _platform.Log("[nettest] FAILED: " + ServerUrl() + " state " +
                          std::string(Net::NetSocket::ToString(net.State())) + " status '" + _online.Status +
                          "' error '" + net.LastError() + "'");
        } else {
            _platform.Log("[nettest] OK: " + ServerUrl() + " room " + lobby->Code + ", " +
                          std::to_string(lobby->Players.size()) + " player(s)");
        }
        LeaveOnline();
        _platform.SetSetting("name", storedName.value_or(""));
        return true;
    });
    _startup.push_back(WaitFrames(1));
    _startup.push_back([this] {
        _platform.Quit();
        return true;
    });
}

void PrototypeGame::RunShots(const std::string& path) {
    _startup.push_back(WaitFrames(5));
    _startup.push_back([this, path] {
        _platform.CaptureScreen(ReplaceAll(path, ".png", "-setup.png"));
        return true;
    });
    _startup.push_back(WaitFrames(1));
    _startup.push_back([this] {
        _knownMap = true;
        _clock = ClockSpeed::Relaxed;
        StartMatch(12345);
        // The results are not looked at: a tile that finds no room is left out.
        Board& board = _match.Me->Board;
        (void)board.TryAddToPack(Tile(ItemLine::Blade, 1));
        (void)board.TryAddToPack(Tile(ItemLine::Blade, 1));
        (void)board.TryAddToPack(Tile(ItemLine::Bow, 1));
        (void)board.TryAddToPack(Tile(ItemLine::Wildcard, 1));
        (void)board.TryAddPreferEquipped(Tile(ItemLine::Armor, 1));
        _match.Pending.SetWaypoint = true;
        _match.Pending.Waypoint =
            Pathing::NearestPassable(_match.World->Map, Cell{_match.Me->Pos.X + 7, _match.Me->Pos.Y + 4});
        _match.Selected = SlotRef::Pack(3);
        return true;
    });
    _startup.push_back(WaitFrames(5));
    _startup.push_back([this, path] {
        _platform.CaptureScreen(path);
        return true;
    });
    _startup.push_back(WaitFrames(5));
    _startup.push_back([this] {
        const Cell spot = _match.Me->Pos;
        const GameMap& map = _match.World->Map;
        _match.World->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14,
                              Pathing::NearestPassable(map, Cell{spot.X + 1, spot.Y}),
                              {Tile(ItemLine::Blade, 1), Tile(ItemLine::Boots, 1)});
        _match.World->AddUnit("Bandit", UnitKind::Bandit, Unit::MonsterTeam, 18,
                              Pathing::NearestPassable(map, Cell{spot.X - 3, spot.Y}),
                              {Tile(ItemLine::Bow, 1), Tile(ItemLine::Armor, 1)});
        _match.Pending.Stance = Stance::Hold;
        Advance();
        _match.HitT = 0.15f;
        return true;
    });
    _startup.push_back(WaitFrames(3));
    _startup.push_back([this, path] {
        _match.HitT = 0.15f;
        _platform.CaptureScreen(ReplaceAll(path, ".png", "-fight.png"));
        return true;
    });
    _startup.push_back(WaitFrames(10));
    _startup.push_back([this] {
        _platform.Quit();
        return true;
    });
}

} // namespace Tinderbrisk::Prototype
