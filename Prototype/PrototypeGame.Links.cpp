// Links on the game's side: a room's or a replay's link opened at start-up (the page's address, or
// "-join CODE" on the desktop), the join screen a room's link opens, the lobby's link with its copy
// and share buttons and QR code, the seat offered back on the first screen, and the end panel's
// replay link. Reading a link is Links' (Prototype/Links.h); the QR code's modules are the encoder's.
#include <algorithm>

#include "Prototype/CommandLine.h"
#include "Prototype/Layouts.h"
#include "Prototype/Links.h"
#include "Prototype/Platform/QrCode.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using Sim::Net::MsgType;
using Sim::Net::NetMsg;

namespace {

constexpr double CopiedSeconds = 2.5;
constexpr const char* NoNameText = "Type a name first.";

} // namespace

// --- opening a link ---

void PrototypeGame::OpenStartLink() {
    const std::vector<std::string>& args = _platform.Arguments();
    Links::Target target;
    if (const std::optional<std::string> join = CommandLine::ValueOf(args, "-join")) {
        if (Links::ValidCode(*join)) {
            target.What = Links::Kind::Room;
            target.Room = *join;
            for (char& c : target.Room)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        } else {
            target.What = Links::Kind::Refused;
            target.Refusal = Links::NoRoomText;
        }
    } else {
        target = Links::Read(Links::QueryOf(_platform.PageAddress()));
    }
    switch (target.What) {
        case Links::Kind::None: return;
        case Links::Kind::Room: OpenRoomLink(target.Room); break;
        case Links::Kind::Replay: OpenReplayLink(target.Replay, target.Tick); break;
        case Links::Kind::Refused:
            // The first screen says why, and nothing is sent: a room's refusal on the online menu,
            // a replay's on the Replays screen.
            if (target.Refusal == Links::NoRoomText) {
                OpenOnlineMenu();
                _online.Status = target.Refusal;
            } else {
                OpenReplays();
                _replays.Note = target.Refusal;
            }
            break;
    }
    // A reload starts from the first screen, where the seat taken through the link is offered back
    // with its token, instead of joining anew.
    if (const std::string page = _platform.PageAddress(); !page.empty())
        _platform.ReplacePageAddress(Links::WithoutLinks(page));
}

void PrototypeGame::OpenRoomLink(const std::string& code) {
    OpenOnlineMenu();
    _linkRoom = code;
    _online.CodeInput = code;
}

void PrototypeGame::OpenReplayLink(const std::string& id, int32_t tick) {
    OpenReplays();
    _replays.OnlineReplay = id;
    _replays.Download(ServerUrl());
    _linkReplayTick = tick;
    _linkReplayPending = true;
}

void PrototypeGame::LinkedReplayFrame() {
    if (!_linkReplayPending) return;
    if (_mode != Mode::Replays || !_replays.Downloading()) {
        _linkReplayPending = false; // the player went elsewhere meanwhile
        return;
    }
    if (const std::optional<std::string> record = _replays.TakeDownload()) {
        _linkReplayPending = false;
        if (OpenReplay(*record)) {
            _viewerReplayId = _replays.OnlineReplay;
            if (_linkReplayTick >= 0) _replays.Seek(_linkReplayTick);
        }
    } else if (!_replays.Downloading()) {
        _linkReplayPending = false;
        // Unknown and expired are one answer of the server's.
        if (_replays.Note == ReplayViewer::NotFoundText) _replays.Note = Links::NoReplayText;
    }
}

// --- names ---

bool PrototypeGame::NameTyped() {
    if (!MyName().empty()) return true;
    _online.Status = NoNameText;
    return false;
}

void PrototypeGame::DrawPlaceholder(Rect field, const std::string& text, const std::string& hint, float fontSize,
                                    TextAnchor align) {
    if (!text.empty()) return;
    TextStyle dim = Sized(_small, fontSize);
    dim.Alignment = align;
    dim.WordWrap = false;
    dim.RichText = false;
    dim.TextColor = {1, 1, 1, 0.35f};
    _gui.Label({field.X + 12, field.Y, field.Width - 24, field.Height}, hint, dim);
}

// --- the join screen of a room's link ---

void PrototypeGame::DrawJoinLink() {
    const OnlineMenuLayout l = LayOutOnlineMenu(Layout());
    const bool connecting = _online.Connecting();
    _gui.Label(l.Title, "JOIN ROOM  " + _linkRoom, l.SmallTitle ? PortraitTitle() : _title);
    _gui.Label(l.NameLabel, "Your name", _label);
    TextStyle nameStyle = Gui::DefaultTextField();
    nameStyle.FontSize = 24;
    nameStyle.Alignment = TextAnchor::MiddleLeft;
    _gui.TextField(l.Name, _online.PlayerName, 16, nameStyle);
    DrawPlaceholder(l.Name, _online.PlayerName, "Type your name", 20, TextAnchor::MiddleLeft);

    DrawKitPicker(l.Kit);

    _gui.SetEnabled(!connecting);
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool join = _gui.Button(l.Create, "Join", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    _gui.SetEnabled(true);
    FitLabel(l.Status, _online.Status, _center, 14);
    // The server said no (no such room, full, started): the player can make a room instead.
    const bool refused =
        !connecting && !_online.Status.empty() && _online.Status != NoNameText && _online.Status != "Connecting...";
    bool create = false;
    if (refused) {
        _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
        create = _gui.Button(l.Rejoin, "Create a room instead", _button);
        _gui.SetBackgroundColor({1, 1, 1, 1});
    }
    const bool back = _gui.Button(l.Back, "Back", _button);

    if (join && NameTyped()) {
        _online.Connect(_online.JoinMessage(_linkRoom, MyName(), static_cast<int32_t>(_kit)));
    } else if (create) {
        _linkRoom.clear();
        _online.CodeInput.clear();
        _online.Status.clear();
    } else if (back) {
        _linkRoom.clear();
        LeaveOnline();
    }
}

// --- the seat offered back ---

void PrototypeGame::RejoinStored(const OnlineSession::SeatRecord& seat) {
    if (_mode != Mode::Online) OpenOnlineMenu();
    _linkRoom.clear();
    _online.UseSeat(seat);
    _online.Connect(
        _online.JoinMessage(seat.Code, seat.Name.empty() ? MyName() : seat.Name, static_cast<int32_t>(_kit)));
}

bool PrototypeGame::DrawRejoinButton(Rect r) {
    // The seat of a room this game sat in within the hour, also before a restart or a reload.
    const std::optional<OnlineSession::SeatRecord> stored = _online.StoredSeat();
    if (!stored) return false;
    _gui.SetEnabled(!_online.Connecting());
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool rejoin = _gui.Button(r, "Rejoin " + OnlineSession::PlainText(stored->Code), _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    _gui.SetEnabled(true);
    if (rejoin) RejoinStored(*stored);
    return rejoin;
}

// --- the lobby's link ---

std::string PrototypeGame::RoomLinkText(const std::string& code) const {
    const std::string page = _platform.PageAddress();
    if (!page.empty()) return Links::RoomLink(page, code);
    // No page: the command line that opens the same join screen.
    std::string line = "tinderbrisk -join " + code;
    if (CommandLine::ValueOf(_platform.Arguments(), "-server")) line += " -server " + ServerUrl();
    return line;
}

int PrototypeGame::QrModulesFor(const std::string& text) {
    // Made again for another text, and where the host dropped the texture (a lost graphics context).
    const bool lost = _qrModules > 0 && (_qrTex == 0 || !_platform.TextureExists(_qrTex));
    if (text != _qrText || lost) {
        _qrText = text;
        _qrModules = 0;
        const std::optional<QrModules> qr = EncodeQr(text);
        if (qr) {
            const int n = qr->Size + 2 * QrQuietZone;
            std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n * n) * 4, 255);
            // Rows from the bottom up, as textures take them.
            for (int y = 0; y < qr->Size; ++y)
                for (int x = 0; x < qr->Size; ++x) {
                    if (!qr->At(x, y)) continue;
                    const std::size_t row = static_cast<std::size_t>(n - 1 - (y + QrQuietZone));
                    const std::size_t p =
                        (row * static_cast<std::size_t>(n) + static_cast<std::size_t>(x + QrQuietZone)) * 4;
                    rgba[p] = rgba[p + 1] = rgba[p + 2] = 0;
                }
            if (_qrTex != 0 && _platform.TextureExists(_qrTex)) _platform.DestroyTexture(_qrTex);
            _qrTex = _platform.CreateTexture(n, n);
            _platform.UpdateTexture(_qrTex, rgba);
            _qrModules = n;
        }
    }
    return _qrModules;
}

void PrototypeGame::DrawRoomLink(const LobbyLayout& l, const std::string& link) {
    const double now = _platform.UnscaledTime();
    if (_platform.CopyRefusedSince()) _copyRefused = true;
    // The link, shown selected where the clipboard said no, for the player to copy by hand.
    TextStyle linkStyle = Sized(_small, l.Link.Height >= 30 ? 16 : 14);
    linkStyle.Alignment = TextAnchor::MiddleCenter;
    linkStyle.WordWrap = false;
    linkStyle.RichText = false;
    if (_copyRefused) Fill(l.Link, {0.2f, 0.4f, 0.75f, 1});
    _gui.Label(l.Link, link, Fitted(link, linkStyle, l.Link, 9));

    const bool copied = now - _copiedAt < CopiedSeconds;
    const std::string copyLabel = _copyRefused ? "Select and copy the link" : copied ? "Link copied" : "Copy link";
    const bool copy = Btn(l.CopyLink, copyLabel, {0.45f, 0.75f, 1, 1}, !Modal(), 15);
    bool share = false;
    if (_platform.CanShare()) share = Btn(l.ShareLink, "Share", {0.45f, 0.75f, 1, 1}, !Modal(), 15);

    if (_qrTex != 0 && _qrModules > 0 && l.Qr.Width > 0 && _platform.TextureExists(_qrTex))
        _gui.DrawTexture(l.Qr, _qrTex);

    if (copy) {
        if (!_copyRefused && _platform.CopyText(link)) {
            _copiedAt = now;
        } else {
            _copyRefused = true;
        }
    }
    if (_copyRefused && _gui.IsRepaint()) {
        const float s = ScreenScale();
        _platform.ShowSelectedText(link, {l.Link.X * s, l.Link.Y * s, l.Link.Width * s, l.Link.Height * s});
    }
    if (share) _platform.Share("Tinderbrisk", link);
}

// --- the end panel's replay link ---

std::string PrototypeGame::ReplayLinkText(const std::string& id, int32_t tick) const {
    const std::string page = _platform.PageAddress();
    if (!page.empty()) return Links::ReplayLink(page, id, tick);
    // Without a page the record is there for whoever has the server's address and the ID.
    return Net::HttpFetch::ForServer(ServerUrl(), "/replays/" + id).value_or(id);
}

void PrototypeGame::CopyReplayLink(int32_t tick) {
    if (_viewerReplayId.empty()) return;
    if (_platform.CopyText(ReplayLinkText(_viewerReplayId, tick))) _replayCopiedAt = _platform.UnscaledTime();
}

void PrototypeGame::DrawReplayLink(const EndLayout& l) {
    const std::string link = ReplayLinkText(_replays.OnlineReplay, -1);
    const double now = _platform.UnscaledTime();
    const bool copied = now - _replayCopiedAt < CopiedSeconds;
    const bool copy =
        Btn(l.CopyReplay, copied ? "Link copied" : "Copy replay link", {0.45f, 0.75f, 1, 1}, !Modal(), l.WatchSize);
    bool share = false;
    if (_platform.CanShare()) share = Btn(l.ShareReplay, "Share", {0.45f, 0.75f, 1, 1}, !Modal(), l.WatchSize);
    const int days = _replays.KeepDays(ServerUrl());
    TextStyle keep = Sized(_small, 13);
    keep.Alignment = TextAnchor::MiddleCenter;
    keep.RichText = false;
    const std::string keepText =
        _replayLinkShown ? link
        : days > 0       ? "The server keeps this replay for " + std::to_string(days) + (days == 1 ? " day." : " days.")
                         : "The server keeps this replay for a while.";
    _gui.Label(l.Keep, keepText, Fitted(keepText, keep, l.Keep, 9));
    if (copy) {
        if (_platform.CopyText(link)) _replayCopiedAt = now;
        else _replayLinkShown = true; // the player copies it from the panel
    }
    if (share) _platform.Share("Tinderbrisk replay", link);
}

void PrototypeGame::LeaveLinkScreens() {
    if (_copyRefused) _platform.ShowSelectedText({}, {});
    _copyRefused = false;
}

} // namespace Tinderbrisk::Prototype
