// The links a player passes on, read from addresses anyone can write.
#include <gtest/gtest.h>

#include <string>

#include "Prototype/Links.h"

namespace Tinderbrisk::Prototype {
namespace {

using Links::Kind;

// Thirty-two lower-case hex digits, the shape a replay id must have. The refused rows below spoil
// it one way at a time: `Id.substr(1)` leaves 31 characters, `Id + "0"` makes 33, and others hold
// an upper-case letter or a `g`.
const std::string Id = "0123456789abcdef0123456789abcdef";

// Each query goes through `Links::Read` alone and all five fields of the result are compared. A
// refused link must therefore also leave the room and replay empty and the tick at -1, even when
// part of it was good, as in a valid room beside a valid replay.
TEST(Links, ReadsEachQueryOfTheTable) {
    struct Case {
        std::string Query;
        Kind What;
        std::string Room, Replay;
        // -1 stands for no tick given, which keeps it apart from `tick=0`, a real position. The
        // rows accept 0 to 99999 and refuse 100000; 4294967296 is 2^32, which would wrap to 0 if
        // cut to 32 bits.
        int32_t Tick = -1;
        std::string Refusal;
    };
    // Taken from `Links` itself, so rewording a message needs no change to the table.
    const std::string noRoom = Links::NoRoomText, noReplay = Links::NoReplayText;
    // `A` is allowed in a room code, so length alone must get this one refused.
    const std::string longText(5000, 'A');
    // Fields go in the order query, kind, room, replay, tick, refusal. A room is compared after
    // decoding and raising to upper case: `tu2z` must come back as `TU2Z`.
    const Case cases[] = {
        // Nothing of a link: the first screen as ever.
        {"", Kind::None, "", "", -1, ""},
        {"server=ws%3A%2F%2Fh%2Fws&debug=end", Kind::None, "", "", -1, ""},
        {"Room=TUZZ", Kind::None, "", "", -1, ""}, // keys are exact, as the page's own are
        // Rooms.
        {"room=TUZZ", Kind::Room, "TUZZ", "", -1, ""},
        {"room=tu2z", Kind::Room, "TU2Z", "", -1, ""},
        {"server=ws%3A%2F%2Fh%2Fws&room=AB23", Kind::Room, "AB23", "", -1, ""},
        {"room=%41B23", Kind::Room, "AB23", "", -1, ""}, // decoded once, as a browser does
        {"r%6Fom=AB23", Kind::Room, "AB23", "", -1, ""},
        {"room=", Kind::Refused, "", "", -1, noRoom},
        {"room", Kind::Refused, "", "", -1, noRoom},
        {"room=TUZ", Kind::Refused, "", "", -1, noRoom},
        {"room=TUZZY", Kind::Refused, "", "", -1, noRoom},
        {"room=TU-Z", Kind::Refused, "", "", -1, noRoom},
        {"room=TU+Z", Kind::Refused, "", "", -1, noRoom},
        {"room=TU%20Z", Kind::Refused, "", "", -1, noRoom},
        {"room=%2541B2", Kind::Refused, "", "", -1, noRoom}, // decoded twice it would be a code
        {"room=AB%00C", Kind::Refused, "", "", -1, noRoom},
        {"room=%C3%84BCD", Kind::Refused, "", "", -1, noRoom},
        {"room=<b>x", Kind::Refused, "", "", -1, noRoom},
        {"room=" + longText, Kind::Refused, "", "", -1, noRoom},
        {"room=TUZZ&room=AB23", Kind::Refused, "", "", -1, noRoom},
        {"room=TUZZ&room=TUZZ", Kind::Refused, "", "", -1, noRoom},
        {"room=TUZZ&replay=" + Id, Kind::Refused, "", "", -1, noRoom},
        // Replays.
        {"replay=" + Id, Kind::Replay, "", Id, -1, ""},
        {"replay=" + Id + "&tick=0", Kind::Replay, "", Id, 0, ""},
        {"tick=37&replay=" + Id, Kind::Replay, "", Id, 37, ""},
        {"replay=" + Id + "&tick=99999", Kind::Replay, "", Id, 99999, ""},
        {"replay=" + Id.substr(1), Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "0", Kind::Refused, "", "", -1, noReplay},
        {"replay=0123456789ABCDEF0123456789abcdef", Kind::Refused, "", "", -1, noReplay},
        {"replay=0123456789abcdeg0123456789abcdef", Kind::Refused, "", "", -1, noReplay},
        {"replay=..%2F..%2Fetc%2Fpasswd", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&replay=" + Id, Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=-1", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=100000", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=4294967296", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=1e3", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=+5", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=%205", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=", Kind::Refused, "", "", -1, noReplay},
        {"replay=" + Id + "&tick=5&tick=6", Kind::Refused, "", "", -1, noReplay},
        {"tick=5", Kind::Refused, "", "", -1, noReplay},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters so that a failure on the 5000-letter row stays readable.
        const std::string shown = c.Query.substr(0, 80);
        const Links::Target t = Links::Read(c.Query);
        EXPECT_EQ(t.What, c.What) << shown;
        EXPECT_EQ(t.Room, c.Room) << shown;
        EXPECT_EQ(t.Replay, c.Replay) << shown;
        EXPECT_EQ(t.Tick, c.Tick) << shown;
        EXPECT_EQ(t.Refusal, c.Refusal) << shown;
    }
}

// Builds an address from its three parts, makes links from it and reads them back. The exact
// comparisons mean that the page's old query and fragment must both be gone from a new link.
TEST(Links, MakesLinksThatReadBack) {
    struct Case {
        std::string Page, Query, Fragment;
    };
    const Case pages[] = {
        {"https://play.example/", "", ""},
        {"http://127.0.0.1:8080/index.html", "server=ws%3A%2F%2Fh%2Fws&room=OLD1", "#x"},
        {"https://h/game/", "replay=" + Id, ""},
    };
    for (const Case& p : pages) {
        std::string address = p.Page;
        // The `?` is added only before a real query, so the first page also checks that an address
        // without one gives an empty query.
        if (!p.Query.empty()) address += "?" + p.Query;
        address += p.Fragment;
        EXPECT_EQ(Links::QueryOf(address), p.Query) << address;
        // The second page already names a room. Were it kept, the link would hold `room` twice,
        // which `Read` refuses.
        const std::string room = Links::RoomLink(address, "TUZZ");
        EXPECT_EQ(room, p.Page + "?room=TUZZ");
        const Links::Target r = Links::Read(Links::QueryOf(room));
        EXPECT_EQ(r.What, Kind::Room);
        EXPECT_EQ(r.Room, "TUZZ");
        const std::string replay = Links::ReplayLink(address, Id, 120);
        EXPECT_EQ(replay, p.Page + "?replay=" + Id + "&tick=120");
        const Links::Target t = Links::Read(Links::QueryOf(replay));
        EXPECT_EQ(t.What, Kind::Replay);
        EXPECT_EQ(t.Replay, Id);
        EXPECT_EQ(t.Tick, 120);
        // With no tick passed, the link has no `&tick=` part at all.
        EXPECT_EQ(Links::ReplayLink(address, Id), p.Page + "?replay=" + Id);
    }
}

// Link keys go whatever their value; other pairs keep their order and their encoding, and the
// fragment stays. In `?r%6Fom=AB&&x=1` the key decodes to `room` and is dropped, the empty part
// goes too, and `?x=1` is left. When no pair remains, the `?` goes as well.
TEST(Links, AnOpenedLinkLeavesTheRestOfTheAddressAsItWas) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/?room=TUZZ", "https://h/"},
        {"https://h/?server=ws%3A%2F%2Fx%2Fws&room=TUZZ#top", "https://h/?server=ws%3A%2F%2Fx%2Fws#top"},
        {"https://h/?replay=" + Id + "&tick=3&debug=labels", "https://h/?debug=labels"},
        {"https://h/?r%6Fom=AB&&x=1", "https://h/?x=1"},
        {"https://h/index.html", "https://h/index.html"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Links::WithoutLinks(in), out) << in;
}

TEST(Links, EveryKeyOfTheTableIsRefusedWhenRepeated) {
    // Walks the table in `Links` instead of a list of its own, so a key added there is tried here
    // too, against the refusal text of its own row.
    for (const Links::KeyRow& row : Links::Keys()) {
        const std::string k(row.Name);
        const Links::Target t = Links::Read(k + "=1&" + k + "=1");
        EXPECT_EQ(t.What, Kind::Refused) << k;
        EXPECT_EQ(t.Refusal, row.Refusal) << k;
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype
