// The server's small rules without rooms or sockets: name and code clean-up, room codes, limits,
// options and the metrics text.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "server/Limits.h"
#include "server/Lobby.h"
#include "server/Metrics.h"
#include "server/Options.h"
#include "server/PortFile.h"
#include "server/Random.h"
#include "server/Text.h"
#include "server/testsupport/ServerProcess.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;

struct NameCase {
    std::string Raw;
    std::string Expected;
};

// Where the checks are on (Debug, the sanitizer builds) a broken one stops the program and names
// itself; elsewhere its condition is not even evaluated.
TEST(Checks, ABrokenCheckStopsTheProgramOnlyWhereChecksAreOn) {
    int evaluated = 0;
    // The condition counts its own calls, so the count shows whether TB_ASSERT evaluated it: 1
    // where checks are on, 0 where they are off. It yields true, so the check itself holds.
    const auto count = [&] { return ++evaluated > 0; };
    TB_ASSERT(count());
#if TB_ASSERTS_ON
    EXPECT_EQ(evaluated, 1);
    // The threadsafe style runs the test program again for the child instead of only forking, so
    // the child goes through this test from its start and evaluated is 1 there too when the check
    // on 2 breaks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(TB_ASSERT(evaluated == 2), "check failed: evaluated == 2");
#else
    EXPECT_EQ(evaluated, 0);
#endif
}

TEST(ServerText, CleanNameTable) {
    // Some literals are split because a hex escape takes in every hex digit after it: \xae
    // followed directly by the e of evil would be read as one longer escape. Of the escape
    // sequence before Bob just the control byte goes, its printable rest stays. The 26 letters are
    // cut to 16; in the row with the inner blank the cut leaves fifteen letters and that blank,
    // which is then trimmed.
    const std::vector<NameCase> cases = {
        {"  Ann  ", "Ann"},
        {"", "Player"},
        {" \t\r\n ", "Player"},
        {"\x01\x1b[31mBob\x7f", "[31mBob"},
        {"Ca\tr\nl", "Carl"},
        {"\xe2\x80\xae"
         "evil",
         "evil"}, // right-to-left override removed
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
        {"abcdefghijklmno pq", "abcdefghijklmno"}, // a cut never leaves a trailing blank
        // 17 two-byte characters: the cut keeps 16 whole ones (32 bytes), never half of one.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9"},
        // Four-byte characters count as one each.
        {"\xf0\x9f\x94\xa5 Fire", "\xf0\x9f\x94\xa5 Fire"},
        // Invalid UTF-8 (a lone continuation byte, an overlong slash, a cut sequence) is dropped.
        {"A\x80"
         "B\xc0\xaf"
         "C\xe2\x82",
         "ABC"},
        {"\xc2\xa0 Dee \xe3\x80\x80", "Dee"}, // no-break and ideographic spaces trim too
    };
    for (const auto& c : cases) EXPECT_EQ(CleanName(c.Raw), c.Expected) << "raw: " << c.Raw;
}

// The plain name counts as the first, so numbering starts at 2, and the lowest free number is
// taken: with Ann and Ann 3 in the room the next one is Ann 2, not Ann 4.
TEST(ServerText, UniqueNamesCountOnFromTwo) {
    EXPECT_EQ(UniqueName("Ann", {}), "Ann");
    EXPECT_EQ(UniqueName("Ann", {"Bob"}), "Ann");
    EXPECT_EQ(UniqueName("Ann", {"Ann"}), "Ann 2");
    EXPECT_EQ(UniqueName("Ann", {"Ann", "Ann 2", "Ann 3"}), "Ann 4");
    EXPECT_EQ(UniqueName("Ann", {"Ann", "Ann 3"}), "Ann 2");
}

TEST(ServerText, InvisibleCharactersGoAndNamesAreNormalized) {
    // Two rows depend on the order of the steps. The e, joiner and accent compose to one letter
    // only if the joiner is removed before normalizing. The nine zero-width spaces stand between 8
    // and 9 letters and must go before the cut, which then takes 16 of the 17 letters; counted as
    // characters, they would leave just the first 8.
    const std::vector<NameCase> cases = {
        {"A\u200Bnn", "Ann"},                         // zero-width space inside
        {"\u200FAnn\u200E", "Ann"},                   // right-to-left and left-to-right marks
        {"An\u00ADn", "Ann"},                         // soft hyphen
        {"\u2060A\u200Dn\u034Fn\u061C", "Ann"},       // word joiner, zero-width joiner, grapheme joiner, Arabic mark
        {"\uFEFFAnn\U000E0041", "Ann"},               // byte order mark, tag letter
        {"Ann\u3164", "Ann"},                         // Hangul filler: a letter that draws as nothing
        {"\u200B\u200B\u200B", "Player"},             // nothing visible at all
        {"Jose\u0301", "Jos\u00E9"},                  // decomposed accent comes out composed (NFC)
        {"e\u034F\u0301", "\u00E9"},                  // ... also once an invisible character between them is gone
        {"\u212Bngstr\u00F6m", "\u00C5ngstr\u00F6m"}, // the Angstrom sign is the letter A with ring
        // Invisible padding does not count towards the 16 characters.
        {"abcdefgh\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200Bijklmnopq", "abcdefghijklmnop"},
        {"\U0001F525 Fire", "\U0001F525 Fire"}, // visible emoji stay
    };
    for (const auto& c : cases) EXPECT_EQ(CleanName(c.Raw), c.Expected) << "raw: " << c.Raw;
}

TEST(ServerText, LookAlikeNamesAreNumberedAfterTheNameTheyImitate) {
    // Cyrillic A, Greek capital alpha, "rn" for "m", a capital I for a small l.
    EXPECT_EQ(NameSkeleton("\u0410nn"), NameSkeleton("Ann"));
    // Names are compared by their skeleton, and the number is put on the name already in the room,
    // not on the one typed: the newcomer with the Cyrillic A gets the Latin Ann with a 2.
    EXPECT_EQ(UniqueName("\u0410nn", {"Ann"}), "Ann 2");
    EXPECT_EQ(UniqueName("\u0391nn", {"Bob", "Ann"}), "Ann 2");
    EXPECT_EQ(UniqueName("Sarn", {"Sam"}), "Sam 2");
    EXPECT_EQ(UniqueName("BiII", {"Bill", "Bill 2"}), "Bill 3");
    // A look-alike of a numbered name is no longer free either.
    EXPECT_EQ(UniqueName("Ann", {"\u0410nn"}), "\u0410nn 2");
    // Both the plain name and number 2 are taken here, the latter by a look-alike, so the count
    // goes on to 3.
    EXPECT_EQ(UniqueName("Ann", {"Ann", "\u0410nn 2"}), "Ann 3");
    // Different names stay as typed.
    EXPECT_EQ(UniqueName("Anna", {"Ann"}), "Anna");
    EXPECT_EQ(UniqueName("ann", {"Ann"}), "ann");
    EXPECT_NE(NameSkeleton("Bob"), NameSkeleton("Rob"));
}

TEST(ServerText, CodesAreTrimmedAndUpperCased) {
    EXPECT_EQ(CleanCode("  ab2c "), "AB2C");
    EXPECT_EQ(CleanCode("\x01z9\n"), "Z9");
    // An overlong code is cut to 8 characters, twice the length of a generated one, so the size of
    // the input does not carry through.
    EXPECT_EQ(CleanCode(std::string(1000, 'x')), "XXXXXXXX");
}

TEST(ServerText, ForwardedAddressesCountOnlyFromTrustedProxies) {
    const std::vector<std::string> proxies = {"127.0.0.1", "::1"};
    // The arguments are the peer's own address, the forwarded header and the list of proxies. The
    // header counts when the peer is on that list; otherwise a client could name any address it
    // likes.
    EXPECT_EQ(ClientAddress("203.0.113.9", "198.51.100.1", proxies), "203.0.113.9") << "not a proxy: ignored";
    EXPECT_EQ(ClientAddress("127.0.0.1", "", proxies), "127.0.0.1");
    EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1", proxies), "198.51.100.1");
    // The proxy appends the peer it saw; what the client wrote in front of it is not to be trusted.
    EXPECT_EQ(ClientAddress("127.0.0.1", "10.9.9.9, 198.51.100.1", proxies), "198.51.100.1");
    EXPECT_EQ(ClientAddress("::1", "10.0.0.1,2001:db8::7 ", proxies), "2001:db8::7");
    // An unreadable last entry falls back to the peer's address and not to the entry before it,
    // since the earlier ones may have been written by the client.
    EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1, not-an-address", proxies), "127.0.0.1");
    EXPECT_EQ(ClientAddress("127.0.0.1", "1.2.3.4\n", proxies), "127.0.0.1");
    EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");
}

TEST(ServerCodes, AlphabetHasThe31UnambiguousCharacters) {
    EXPECT_EQ(CodeAlphabet.size(), 31u);
    for (char c : std::string("0O1IL")) EXPECT_FALSE(IsCodeCharacter(c)) << c;
    const std::set<char> distinct(CodeAlphabet.begin(), CodeAlphabet.end());
    EXPECT_EQ(distinct.size(), 31u);
}

TEST(ServerCodes, BytesAtOrAbove248AreDrawnAgain) {
    // 248..255 would favour the first eight characters; they must be skipped, not wrapped.
    const std::vector<uint8_t> bytes = {255, 248, 0, 250, 30, 31, 247};
    size_t i = 0;
    // 31 * 8 = 248, so the bytes 0 to 247 hit every character eight times. Here 255, 248 and 250
    // are skipped, 0 gives index 0, 30 gives 30, 31 wraps to 0 and 247 % 31 is 30. A draw past the
    // seventh byte would throw from at().
    const std::string code = RandomCode([&] { return bytes.at(i++); });
    const std::string expected{CodeAlphabet[0], CodeAlphabet[30], CodeAlphabet[0], CodeAlphabet[247 % 31]};
    EXPECT_EQ(code, expected);
    EXPECT_EQ(i, bytes.size());
}

TEST(ServerCodes, SecureCodesUseTheAlphabetAndVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string code = RandomCode();
        ASSERT_EQ(code.size(), CodeLength);
        for (char c : code) EXPECT_TRUE(IsCodeCharacter(c)) << code;
        seen.insert(code);
    }
    // 200 draws from 923,521 codes: a repeat is possible but more than a few means no randomness.
    EXPECT_GT(seen.size(), 195u);
}

TEST(ServerLobby, CodesStayUniqueAndTheRoomCapHolds) {
    Metrics stats;
    Lobby lobby(3, &stats);
    // The first two draws collide with a live room and must be drawn again.
    std::vector<std::string> draws = {"AAAA", "AAAA", "AAAA", "BBBB", "CCCC"};
    size_t next = 0;
    lobby.NewCode = [&] { return draws.at(next++); };
    std::vector<std::string> codes;
    // Create calls this with the code it settled on. Recording the argument shows that a colliding
    // code does not reach the maker.
    auto make = [&](const std::string& code) {
        codes.push_back(code);
        return std::make_shared<RoomEntry>();
    };
    auto a = lobby.Create(make);
    auto b = lobby.Create(make);
    auto c = lobby.Create(make);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(codes, (std::vector<std::string>{"AAAA", "BBBB", "CCCC"}));
    // The cap has to be checked before a code is drawn: the list of draws is used up by now, and
    // asking it again would throw instead of returning null.
    EXPECT_EQ(lobby.Create(make), nullptr) << "the fourth room is over the cap";
    EXPECT_EQ(stats.Rooms.load(), 3);
    EXPECT_EQ(lobby.Find("BBBB"), b);
    // Removal wants the code and the entry to match, so a late removal for an old room cannot take
    // out a newer one that was given the same code.
    lobby.Remove("BBBB", a.get()); // not the entry under that code: nothing happens
    EXPECT_EQ(lobby.Find("BBBB"), b);
    lobby.Remove("BBBB", b.get());
    EXPECT_EQ(lobby.Find("BBBB"), nullptr);
    EXPECT_EQ(stats.Rooms.load(), 2);
}

TEST(ServerLimits, FloodGuardAllowsABurstThenTheRate) {
    const TimePoint t0{};
    FloodGuard guard(t0);
    int accepted = 0;
    // All 150 calls carry the same time, so nothing is refilled between them and the first 100
    // tokens are the whole burst. The comparison adds 1 for each accepted message.
    for (int i = 0; i < 150; ++i) accepted += guard.Take(t0) == FloodGuard::Verdict::Accept;
    EXPECT_EQ(accepted, 100);
    // One second later 50 more tokens have come in.
    accepted = 0;
    // The first loop left the bucket empty, so the 50 accepted here are what one second refills;
    // 30 of the 80 are turned away.
    for (int i = 0; i < 80; ++i) accepted += guard.Take(t0 + 1s) == FloodGuard::Verdict::Accept;
    EXPECT_EQ(accepted, 50);
}

TEST(ServerLimits, FloodGuardClosesAfterTenSecondsOverTheRate) {
    const TimePoint t0{};
    FloodGuard guard(t0);
    // 100 messages per second: twice the rate.
    FloodGuard::Verdict last = FloodGuard::Verdict::Accept;
    TimePoint closedAt{};
    // A message every 10 ms takes 100 tokens a second while 50 come in, so the burst of 100 is
    // gone after about 2 s and the drops start. Ten seconds later, at about 12 s, the guard
    // closes. The 2000 messages span 20 s, which ends the loop if it does not.
    for (int i = 0; i < 2000 && last != FloodGuard::Verdict::Close; ++i) {
        closedAt = t0 + i * 10ms;
        last = guard.Take(closedAt);
    }
    ASSERT_EQ(last, FloodGuard::Verdict::Close);
    // The burst lasts two seconds, then ten seconds of drops.
    EXPECT_GE(closedAt - t0, 11s);
    EXPECT_LE(closedAt - t0, 13s);
}

TEST(ServerLimits, FloodGuardForgetsAnEpisodeAfterAQuietSecond) {
    const TimePoint t0{};
    FloodGuard guard(t0);
    TimePoint t = t0;
    // Bursts of 9 s over the rate, each followed by a 2 s pause: never ten seconds in a row.
    for (int round = 0; round < 4; ++round) {
        // 900 messages 10 ms apart last 9 s. The pause of 2 s ends the episode and refills 2 * 50
        // = 100 tokens; were the episode still counted on, the second round would pass ten seconds
        // and close.
        for (int i = 0; i < 900; ++i, t += 10ms) ASSERT_NE(guard.Take(t), FloodGuard::Verdict::Close) << round;
        t += 2s;
    }
}

TEST(ServerLimits, MoreThanTenFailedJoinsInAMinuteBlockTheAddress) {
    FailedJoinLimiter limiter;
    const TimePoint t0{};
    for (int i = 0; i < 10; ++i) {
        // Asked before each failure is recorded, with 0 to 9 failures behind it. The tenth failure
        // is what tips it, so the eleventh try is refused.
        EXPECT_FALSE(limiter.Blocked("10.0.0.1", t0 + i * 1s)) << i;
        limiter.RecordFailure("10.0.0.1", t0 + i * 1s);
    }
    EXPECT_TRUE(limiter.Blocked("10.0.0.1", t0 + 10s));
    EXPECT_FALSE(limiter.Blocked("10.0.0.2", t0 + 10s)) << "another address is not affected";
    // The first failure ages out 60 s after it happened.
    EXPECT_TRUE(limiter.Blocked("10.0.0.1", t0 + 59s));
    // The failures were at 0 to 9 s. At 59 s all ten still count; at 60 s the one at 0 s is out
    // and nine are left, which is below the limit.
    EXPECT_FALSE(limiter.Blocked("10.0.0.1", t0 + 60s));
}

TEST(ServerLimits, TheTimeScaleShortensTheWindowsButNotTheRate) {
    const TimePoint t0{};
    // A scale of 0.1 turns the ten seconds of drops into one. The burst still takes about 2 s
    // because the 100 tokens and the 50 a second are not scaled, so the close comes at about 3 s.
    FloodGuard guard(t0, 0.1);
    // 100 messages per second as above: the burst still lasts two seconds, then one second of drops.
    FloodGuard::Verdict last = FloodGuard::Verdict::Accept;
    TimePoint closedAt{};
    for (int i = 0; i < 2000 && last != FloodGuard::Verdict::Close; ++i) {
        closedAt = t0 + i * 10ms;
        last = guard.Take(closedAt);
    }
    ASSERT_EQ(last, FloodGuard::Verdict::Close);
    EXPECT_GE(closedAt - t0, 2900ms);
    EXPECT_LE(closedAt - t0, 3100ms);

    // At 0.5 the minute becomes 30 s. All ten failures share one time, so they age out together.
    FailedJoinLimiter limiter(0.5);
    for (int i = 0; i < 10; ++i) limiter.RecordFailure("10.0.0.1", t0);
    EXPECT_TRUE(limiter.Blocked("10.0.0.1", t0 + 29s));
    EXPECT_FALSE(limiter.Blocked("10.0.0.1", t0 + 30s));
}

// A fresh folder of its own under the system's temporary directory; empty when none could be made.
std::filesystem::path TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-portfile-XXXXXX").string();
    // mkdtemp fills in the pattern itself, and the condition is evaluated first, so the path is
    // built from the finished name. The caller removes the folder.
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

TEST(ServerPortFile, HoldsThePortsOnePerLineAndReplacesAnOldFileWhole) {
    const std::filesystem::path dir = TemporaryFolder();
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "port").string();
    auto contents = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string error;
    ASSERT_TRUE(WritePortFile(path, {7420}, error)) << error;
    EXPECT_EQ(contents(), "7420\n");
    ASSERT_TRUE(WritePortFile(path, {65535, 9000}, error)) << error;
    EXPECT_EQ(contents(), "65535\n9000\n");
    EXPECT_EQ(Testing::ReadPortFile(path), 65535); // the first line is the game port
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    // The folder is not created on the way: a path in one that does not exist is an error, and its
    // message must name the path.
    EXPECT_FALSE(WritePortFile((dir / "missing" / "port").string(), {7420}, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(ServerPortFile, TheReaderWantsAWholeFirstLine) {
    const std::filesystem::path dir = TemporaryFolder();
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "port").string();
    EXPECT_EQ(Testing::ReadPortFile(path), 0) << "no file yet";
    // 0 means that no port can be read yet. A number without its line break may be half written,
    // 742 of 7420, so it is refused too. Blanks, signs, letters, 0 and anything above 65535 are
    // refused as well, while the lines after the first do not matter.
    const std::pair<std::string, uint16_t> cases[] = {
        {"7420\n", 7420}, {"1\n", 1}, {"65535\n", 65535}, {"7420\n9000\n", 7420}, {"7420", 0},    {"", 0},
        {"\n", 0},        {"0\n", 0}, {"65536\n", 0},     {"74a0\n", 0},          {" 7420\n", 0}, {"-1\n", 0},
    };
    for (const auto& [text, port] : cases) {
        // The stream is a temporary and closes at the end of the statement, so the text is in the
        // file before it is read. Truncating keeps the tail of a longer earlier case out.
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(Testing::ReadPortFile(path), port) << ::testing::PrintToString(text);
    }
    std::filesystem::remove_all(dir);
}

TEST(ServerLimits, AddressKeysCountIpv6ByItsSlash64) {
    // A host can usually pick any address within its /64, so the first four groups make the key;
    // with the other 64 bits in it, one client could appear as many. An IPv4 address is its own
    // key, also when it comes mapped into IPv6, and text that is no address stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"203.0.113.9", "203.0.113.9"},
        {"::ffff:203.0.113.9", "203.0.113.9"}, // an IPv4 client on a dual-stack socket
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases) EXPECT_EQ(AddressKey(address), key) << address;
}

TEST(ServerLimits, ConnectionBudgetPerAddress) {
    // Just the first figure, the connections, is limited here; 0 switches a limit off, as the
    // budget called off shows.
    AddressBudgets budgets({3, 0, 0});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(budgets.TryConnect("a")) << i;
    EXPECT_FALSE(budgets.TryConnect("a"));
    EXPECT_EQ(budgets.Connections("a"), 3) << "a refusal is not counted";
    EXPECT_TRUE(budgets.TryConnect("b")) << "another address has its own budget";
    budgets.Disconnected("a");
    EXPECT_TRUE(budgets.TryConnect("a"));
    for (int i = 0; i < 3; ++i) budgets.Disconnected("a");
    budgets.Disconnected("b");
    EXPECT_EQ(budgets.TrackedAddresses(), 0u) << "addresses with nothing counted are forgotten";

    AddressBudgets off({0, 0, 0});
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(off.TryConnect("a"));
}

TEST(ServerLimits, RoomsHeldAndCreatesPerMinutePerAddress) {
    using V = AddressBudgets::RoomVerdict;
    const TimePoint t0{};
    AddressBudgets budgets({0, 2, 3, 60s});
    EXPECT_EQ(budgets.TryCreate("a", t0), V::Granted);
    EXPECT_EQ(budgets.TryCreate("a", t0 + 1s), V::Granted);
    // A refused create does not use up one of the three in the minute: were this one counted, the
    // create at 3 s would be the fourth and be refused.
    EXPECT_EQ(budgets.TryCreate("a", t0 + 2s), V::TooManyRooms);
    EXPECT_EQ(budgets.TryCreate("b", t0 + 2s), V::Granted);
    budgets.RoomClosed("a");
    EXPECT_EQ(budgets.Rooms("a"), 1);
    EXPECT_EQ(budgets.TryCreate("a", t0 + 3s), V::Granted);
    budgets.RoomClosed("a");
    budgets.RoomClosed("a");
    // Three creates within the minute, whatever became of the rooms.
    EXPECT_EQ(budgets.TryCreate("a", t0 + 4s), V::TooManyCreates);
    EXPECT_EQ(budgets.TryCreate("a", t0 + 59s), V::TooManyCreates);
    // At 60 s the create at 0 s leaves the window; those at 1 and 3 s and this one fill it again.
    EXPECT_EQ(budgets.TryCreate("a", t0 + 60s), V::Granted) << "the first create aged out";
    // A create taken back (the server was full) counts for nothing.
    budgets.CancelCreate("a");
    EXPECT_EQ(budgets.Rooms("a"), 0);
    EXPECT_EQ(budgets.TryCreate("a", t0 + 60s), V::Granted);

    AddressBudgets off({0, 0, 0, 60s});
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(off.TryCreate("a", t0), V::Granted);
}

TEST(ServerLimits, ConnectionLimitsFitTheDescriptors) {
    struct Case {
        uint64_t Limit;
        int Connections, Handshakes;
        DescriptorPlan Expected;
    };
    // What has to stay free beside connections and handshakes: the fixed reserve plus the 16 and
    // 64 that the calls below pass in.
    const int reserved = ReservedDescriptors + 16 + 64;
    // With 20000 descriptors the connections give way and all 1024 handshakes stay. With 1024 that
    // is not possible: the handshakes get a quarter of what the reserve leaves and the connections
    // the rest, computed by subtraction so that rounding loses none. A handshake figure of 0 means
    // no limit and stays 0. 64 is less than the reserve, so both fall to 1.
    const std::vector<Case> cases = {
        {1u << 20, 20000, 1024, {20000, 1024, false}},
        {20000, 20000, 1024, {20000 - 1024 - reserved, 1024, true}},
        {20000, 1000, 1024, {1000, 1024, false}},
        {1024, 20000, 1024, {(1024 - reserved) - (1024 - reserved) / 4, (1024 - reserved) / 4, true}},
        {1024, 20000, 0, {1024 - reserved, 0, true}}, // handshakes without a limit of their own
        {64, 20000, 1024, {1, 1, true}},              // far too few: still one of each
    };
    for (const auto& c : cases) {
        const auto plan = FitToDescriptors(c.Limit, c.Connections, c.Handshakes, 16, 64);
        EXPECT_EQ(plan.MaxConnections, c.Expected.MaxConnections) << c.Limit << " " << c.Connections;
        EXPECT_EQ(plan.MaxHandshakes, c.Expected.MaxHandshakes) << c.Limit << " " << c.Connections;
        EXPECT_EQ(plan.Lowered, c.Expected.Lowered) << c.Limit << " " << c.Connections;
        // The plan must fit into the limit together with the reserve. The second bound lets
        // through the case with too few descriptors, where one of each is still granted. Widening
        // to 64 bits keeps the sum from overflowing.
        EXPECT_LE(int64_t{plan.MaxConnections} + plan.MaxHandshakes + reserved,
                  std::max<int64_t>(c.Limit, reserved + 2));
    }
}

TEST(ServerLimits, ARepeatedLogLineIsWrittenOncePerIntervalWithItsCount) {
    LogThrottle throttle(10s);
    const TimePoint t0{};
    EXPECT_EQ(throttle.Due(t0), std::optional<uint64_t>(1));
    for (int i = 1; i < 100; ++i) EXPECT_FALSE(throttle.Due(t0 + i * 50ms)) << i;
    EXPECT_EQ(throttle.Due(t0 + 10s), std::optional<uint64_t>(100)) << "99 held back and this one";
    EXPECT_FALSE(throttle.Due(t0 + 11s));
    // The interval runs from the last line written, at 10 s. The one held back at 11 s and this
    // one make 2.
    EXPECT_EQ(throttle.Due(t0 + 25s), std::optional<uint64_t>(2));
}

TEST(ServerOptions, DefaultsAndValues) {
    auto r = ParseOptions({});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.Host, "127.0.0.1");
    EXPECT_EQ(r.Options.Port, 7420);
    EXPECT_EQ(r.Options.MaxRooms, 10000);
    EXPECT_EQ(r.Options.MaxConnections, 20000);
    EXPECT_GE(r.Options.Threads, 1);
    EXPECT_FALSE(r.Options.Tls());
    EXPECT_EQ(r.Options.MaxQueueBytes, 4u << 20);
    EXPECT_DOUBLE_EQ(r.Options.TimeScale, 1.0);
    EXPECT_EQ(r.Options.PortFile, "");
    EXPECT_EQ(r.Options.MaxConnectionsPerAddress, 32);
    EXPECT_EQ(r.Options.MaxRoomsPerAddress, 8);
    EXPECT_EQ(r.Options.MaxCreatesPerMinute, 20);
    EXPECT_EQ(r.Options.MaxHandshakes, 1024);
    EXPECT_EQ(r.Options.AbandonedRoomSeconds, 15);
    // The admin port sits beside the game port on loopback.
    EXPECT_EQ(r.Options.AdminHost, "127.0.0.1");
    EXPECT_EQ(r.Options.AdminPort, 7421);

    // Giving --trusted-proxy twice adds to the list, in the order given. The brackets around an
    // IPv6 host are stripped. With no --admin-listen the admin address is derived: the loopback of
    // the same family and the game port plus one, 9000 + 1.
    r = ParseOptions({"--listen",     "[::1]:9000", "--threads",       "2",         "--tls-cert",      "c.pem",
                      "--tls-key",    "k.pem",      "--log-level",     "warn",      "--plan-scale",    "0.01",
                      "--max-rooms",  "5",          "--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::1",
                      "--time-scale", "0.05",       "--port-file",     "run/port"});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.Host, "::1");
    EXPECT_EQ(r.Options.Port, 9000);
    EXPECT_EQ(r.Options.Threads, 2);
    EXPECT_TRUE(r.Options.Tls());
    EXPECT_EQ(r.Options.Level, LogLevel::Warn);
    EXPECT_DOUBLE_EQ(r.Options.PlanScale, 0.01);
    EXPECT_EQ(r.Options.MaxRooms, 5);
    EXPECT_EQ(r.Options.TrustedProxies, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_DOUBLE_EQ(r.Options.TimeScale, 0.05);
    EXPECT_EQ(r.Options.PortFile, "run/port");
    EXPECT_EQ(r.Options.AdminHost, "::1") << "loopback of the game port's family";
    EXPECT_EQ(r.Options.AdminPort, 9001);

    // Two special cases of the derived admin address: a game port on every interface still puts
    // the admin port on loopback, and port 0 stays 0 instead of becoming 1, so the system picks
    // both.
    r = ParseOptions({"--listen", "0.0.0.0:0", "--max-connections-per-address", "0", "--max-rooms-per-address", "2",
                      "--max-creates-per-minute", "5", "--max-handshakes", "7", "--abandoned-room-seconds", "3",
                      "--time-scale", "0.1"});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.MaxConnectionsPerAddress, 0);
    EXPECT_EQ(r.Options.MaxRoomsPerAddress, 2);
    EXPECT_EQ(r.Options.MaxCreatesPerMinute, 5);
    EXPECT_EQ(r.Options.MaxHandshakes, 7);
    EXPECT_EQ(r.Options.AbandonedRoomSeconds, 3);
    EXPECT_DOUBLE_EQ(r.Options.TimeScale, 0.1);
    EXPECT_EQ(r.Options.AdminHost, "127.0.0.1") << "never every interface unless asked";
    EXPECT_EQ(r.Options.AdminPort, 0) << "a free port beside a free port";

    r = ParseOptions({"--admin-listen", "[::1]:9100"});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.AdminHost, "::1");
    EXPECT_EQ(r.Options.AdminPort, 9100);

    r = ParseOptions({"--deflate-window-bits", "13", "--deflate-mem-level", "1", "--deflate-level", "9",
                      "--deflate-frame-bytes", "512"});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.DeflateWindowBits, 13);
    EXPECT_EQ(r.Options.DeflateMemLevel, 1);
    EXPECT_EQ(r.Options.DeflateLevel, 9);
    EXPECT_EQ(r.Options.DeflateFrameBytes, 512);
}

TEST(ServerOptions, BadCommandLinesAreRefused) {
    // The rows cover unknown options, missing values, values out of range and values that are no
    // number. ::1:80 is refused because without brackets the last colon could be part of the
    // address. nan needs a row because its comparisons are false, so it could slip through a plain
    // range check.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--listen"},
        {"--listen", "nohost"},
        {"--listen", "::1:80"},
        {"--listen", "h:99999"},
        {"--threads", "0"},
        {"--threads", "two"},
        {"--max-rooms", "-1"},
        {"--log-level", "loud"},
        {"--plan-scale", "0"},
        {"--plan-scale", "2"},
        {"--time-scale", "0"},
        {"--time-scale", "1.5"},
        {"--time-scale", "nan"},
        {"--port-file"},
        {"--port-file", ""},
        {"--tls-cert", "c.pem"},
        {"--max-connections-per-address", "-1"},
        {"--max-rooms-per-address", "many"},
        {"--max-creates-per-minute", ""},
        {"--max-handshakes", "-5"},
        {"--abandoned-room-seconds", "3601"},
        {"--admin-listen", "7421"},
        {"--time-scale", "0"},
        {"--time-scale", "1.5"},
        {"--deflate-frame-bytes", "255"},
        {"--deflate-frame-bytes", "65537"},
        {"--deflate-level", "0"},
        {"--deflate-level", "10"},
    };
    for (const auto& args : bad) {
        const auto r = ParseOptions(args);
        EXPECT_FALSE(r.Error.empty()) << args[0];
        EXPECT_EQ(r.Error.find('\n'), std::string::npos) << "one line: " << r.Error;
    }
    EXPECT_TRUE(ParseOptions({"--help"}).Help);
    for (const char* option :
         {"--plan-scale", "--time-scale", "--port-file", "--max-connections-per-address", "--max-rooms-per-address",
          "--max-creates-per-minute", "--max-handshakes", "--abandoned-room-seconds", "--admin-listen"})
        EXPECT_NE(Usage().find(option), std::string::npos) << option;
}

// Every option once with a value it takes and once with one it refuses, and the exact line each refusal
// prints: scripts and operators read these, so a change of wording is a change of behaviour.
TEST(ServerOptions, EachOptionTakesAGoodValueAndRefusesABadOneWithItsOwnMessage) {
    struct Good {
        std::vector<std::string> Args;
        std::function<bool(const ServerOptions&)> Took;
    };
    // Many values sit on the edge of what is accepted, and the table of bad ones has the neighbour
    // just outside: 1024 threads here, 1025 there; 17179869184 bytes, which is 2^34, here and one
    // more there. The options that go with --redis need each other and are tried in one case.
    const std::vector<Good> good = {
        {{"--listen", "[::1]:0"}, [](const ServerOptions& o) { return o.Host == "::1" && o.Port == 0; }},
        {{"--tls-cert", "c.pem", "--tls-key", "k.pem"},
         [](const ServerOptions& o) { return o.TlsCert == "c.pem" && o.TlsKey == "k.pem"; }},
        {{"--threads", "1024"}, [](const ServerOptions& o) { return o.Threads == 1024; }},
        {{"--max-rooms", "10000000"}, [](const ServerOptions& o) { return o.MaxRooms == 10'000'000; }},
        {{"--max-connections", "1"}, [](const ServerOptions& o) { return o.MaxConnections == 1; }},
        {{"--max-connections-per-address", "0"},
         [](const ServerOptions& o) { return o.MaxConnectionsPerAddress == 0; }},
        {{"--max-rooms-per-address", "3"}, [](const ServerOptions& o) { return o.MaxRoomsPerAddress == 3; }},
        {{"--max-creates-per-minute", "0"}, [](const ServerOptions& o) { return o.MaxCreatesPerMinute == 0; }},
        {{"--max-handshakes", "10000000"}, [](const ServerOptions& o) { return o.MaxHandshakes == 10'000'000; }},
        {{"--abandoned-room-seconds", "3600"}, [](const ServerOptions& o) { return o.AbandonedRoomSeconds == 3600; }},
        {{"--quick-match-players", "8"}, [](const ServerOptions& o) { return o.QuickMatchPlayers == 8; }},
        {{"--quick-match-bots", "0"}, [](const ServerOptions& o) { return o.QuickMatchBots == 0; }},
        {{"--quick-match-wait", "3600"}, [](const ServerOptions& o) { return o.QuickMatchWait == 3600; }},
        {{"--watch-delay", "0"}, [](const ServerOptions& o) { return o.WatchDelay == 0; }},
        {{"--max-watchers", "10000"}, [](const ServerOptions& o) { return o.MaxWatchers == 10000; }},
        {{"--admin-listen", "0.0.0.0:9100"},
         [](const ServerOptions& o) { return o.AdminHost == "0.0.0.0" && o.AdminPort == 9100; }},
        {{"--trusted-proxy", "10.0.0.1"},
         [](const ServerOptions& o) { return o.TrustedProxies == std::vector<std::string>{"10.0.0.1"}; }},
        {{"--max-queue-bytes", "1024"}, [](const ServerOptions& o) { return o.MaxQueueBytes == 1024; }},
        {{"--max-queue-bytes", "17179869184"},
         [](const ServerOptions& o) { return o.MaxQueueBytes == size_t(1) << 34; }},
        {{"--deflate-window-bits", "0"}, [](const ServerOptions& o) { return o.DeflateWindowBits == 0; }},
        {{"--deflate-window-bits", "9"}, [](const ServerOptions& o) { return o.DeflateWindowBits == 9; }},
        {{"--deflate-mem-level", "9"}, [](const ServerOptions& o) { return o.DeflateMemLevel == 9; }},
        {{"--deflate-level", "1"}, [](const ServerOptions& o) { return o.DeflateLevel == 1; }},
        {{"--deflate-frame-bytes", "65536"}, [](const ServerOptions& o) { return o.DeflateFrameBytes == 65536; }},
        {{"--state-delta", "off"}, [](const ServerOptions& o) { return !o.StateDelta; }},
        {{"--state-delta", "on"}, [](const ServerOptions& o) { return o.StateDelta; }},
        {{"--log-level", "off"}, [](const ServerOptions& o) { return o.Level == LogLevel::Off; }},
        {{"--port-file", "p"}, [](const ServerOptions& o) { return o.PortFile == "p"; }},
        {{"--plan-scale", "1"}, [](const ServerOptions& o) { return o.PlanScale == 1.0; }},
        {{"--time-scale", "0.001"}, [](const ServerOptions& o) { return o.TimeScale == 0.001; }},
        {{"--web-root", "w"}, [](const ServerOptions& o) { return o.WebRoot == std::optional<std::string>("w"); }},
        {{"--allowed-origin", "https://a.example/"},
         [](const ServerOptions& o) { return o.AllowedOrigins == std::vector<std::string>{"https://a.example"}; }},
        {{"--data", "none"}, [](const ServerOptions& o) { return o.MemoryOnly(); }},
        {{"--drain-seconds", "0"}, [](const ServerOptions& o) { return o.DrainSeconds == 0; }},
        {{"--public-name", "Play.Example.ORG.", "--public-name", "*.example.net"},
         [](const ServerOptions& o) {
             // Public names come out in lower case and without the dot at the end, and a leading
             // *. is kept.
             return o.PublicNames == std::vector<std::string>{"play.example.org", "*.example.net"};
         }},
        {{"--replay-days", "3650"}, [](const ServerOptions& o) { return o.ReplayDays == 3650; }},
        {{"--match-seed", "18446744073709551615"}, [](const ServerOptions& o) { return o.MatchSeed == UINT64_MAX; }},
        {{"--redis", "redis://h:1/2", "--node-id", "n.1_-", "--cluster-secret-file", "s", "--redis-password-file", "p",
          "--advertise", "h:0"},
         [](const ServerOptions& o) {
             return o.Redis && o.Redis->Db == 2 && o.NodeId == "n.1_-" && o.ClusterSecretFile == "s" &&
                    o.RedisPasswordFile == "p" && o.AdvertiseHost == "h" && o.AdvertisePort == 0;
         }},
    };
    // Collects every option name and not just the first of each case, so that a case with several,
    // such as the --redis one, counts for all of them.
    std::set<std::string> tried;
    for (const auto& c : good) {
        const auto r = ParseOptions(c.Args);
        EXPECT_EQ(r.Error, "") << c.Args[0];
        EXPECT_TRUE(c.Took(r.Options)) << c.Args[0];
        for (const auto& a : c.Args)
            if (a.rfind("--", 0) == 0) tried.insert(a);
    }
    // An option added to the table gets a case here too.
    for (const auto& row : OptionTable()) {
        if (row.Set) { EXPECT_TRUE(tried.count(std::string(row.Name))) << row.Name << " has no good value above"; }
    }

    struct Bad {
        std::vector<std::string> Args;
        const char* Error;
    };
    // --help does not stop the reading, so --help --bogus is still refused. The --redis rows go
    // through its rules in turn: first no node id, then no secret file, then both present with one
    // more option that brings a rule of its own. Values above the top get the same text as those
    // below the bottom, so --max-rooms 10000001 also prints that a positive number is wanted.
    const Bad bad[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"positional"}, "unknown option 'positional'"},
        {{"--threads", "4", "-x"}, "unknown option '-x'"},
        {{"--help", "--bogus"}, "unknown option '--bogus'"},
        {{"--listen"}, "option --listen needs a value"},
        {{"--redis"}, "option --redis needs a value"},
        {{"--listen", "::1:80"}, "--listen wants HOST:PORT, got '::1:80'"},
        {{"--listen", ":80"}, "--listen wants HOST:PORT, got ':80'"},
        {{"--listen", "[::1]80"}, "--listen wants HOST:PORT, got '[::1]80'"},
        {{"--listen", "h:65536"}, "--listen wants HOST:PORT, got 'h:65536'"},
        {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
        {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
        {{"--threads", "0"}, "--threads wants a number from 1 to 1024"},
        {{"--state-delta", "yes"}, "--state-delta wants on or off"},
        {{"--threads", "1025"}, "--threads wants a number from 1 to 1024"},
        {{"--max-rooms", "0"}, "--max-rooms wants a positive number"},
        {{"--quick-match-players", "0"}, "--quick-match-players wants a number from 1 to 8"},
        {{"--quick-match-players", "9"}, "--quick-match-players wants a number from 1 to 8"},
        {{"--quick-match-bots", "8"}, "--quick-match-bots wants a number from 0 to 7"},
        {{"--quick-match-wait", "0"}, "--quick-match-wait wants a number from 1 to 3600"},
        {{"--watch-delay", "101"}, "--watch-delay wants a number from 0 to 100"},
        {{"--max-watchers", "-1"}, "--max-watchers wants a number from 0 to 10000"},
        {{"--max-rooms", "10000001"}, "--max-rooms wants a positive number"},
        {{"--max-connections", "x"}, "--max-connections wants a positive number"},
        {{"--max-connections-per-address", "-1"}, "--max-connections-per-address wants a number, 0 for no limit"},
        {{"--max-rooms-per-address", "many"}, "--max-rooms-per-address wants a number, 0 for no limit"},
        {{"--max-creates-per-minute", ""}, "--max-creates-per-minute wants a number, 0 for no limit"},
        {{"--max-handshakes", "10000001"}, "--max-handshakes wants a number, 0 for no limit"},
        {{"--abandoned-room-seconds", "3601"}, "--abandoned-room-seconds wants a number from 0 to 3600"},
        {{"--admin-listen", "7421"}, "--admin-listen wants HOST:PORT, got '7421'"},
        {{"--max-queue-bytes", "1023"}, "--max-queue-bytes wants a number of at least 1024"},
        {{"--max-queue-bytes", "17179869185"}, "--max-queue-bytes wants a number of at least 1024"},
        {{"--deflate-window-bits", "8"}, "--deflate-window-bits wants 0 or a number from 9 to 15"},
        {{"--deflate-window-bits", "16"}, "--deflate-window-bits wants 0 or a number from 9 to 15"},
        {{"--deflate-mem-level", "10"}, "--deflate-mem-level wants a number from 1 to 9"},
        {{"--deflate-level", "0"}, "--deflate-level wants a number from 1 to 9"},
        {{"--deflate-frame-bytes", "255"}, "--deflate-frame-bytes wants a number from 256 to 65536"},
        {{"--match-seed", "0"}, "--match-seed wants a positive number"},
        {{"--match-seed", "18446744073709551616"}, "--match-seed wants a positive number"},
        {{"--log-level", "LOUD"}, "--log-level wants debug, info, warn, error or off"},
        {{"--drain-seconds", "3601"}, "--drain-seconds wants a number from 0 to 3600"},
        {{"--public-name", "a b"}, "--public-name wants a host name, got 'a b'"},
        {{"--public-name", "x..y"}, "--public-name wants a host name, got 'x..y'"},
        {{"--public-name", "host:80"}, "--public-name wants a host name, got 'host:80'"},
        {{"--plan-scale", "0"}, "--plan-scale wants a number above 0 and at most 1"},
        {{"--plan-scale", "inf"}, "--plan-scale wants a number above 0 and at most 1"},
        {{"--time-scale", "1.5"}, "--time-scale wants a number above 0 and at most 1"},
        {{"--time-scale", "nan"}, "--time-scale wants a number above 0 and at most 1"},
        {{"--allowed-origin", "ftp://x"}, "--allowed-origin wants scheme://host[:port] (http or https), got 'ftp://x'"},
        {{"--redis", "http://x"}, "--redis wants redis://HOST:PORT[/DB], got 'http://x'"},
        {{"--redis", "redis://h:0"}, "--redis wants a port from 1 to 65535, got 'redis://h:0'"},
        {{"--redis", "redis://h:1", "--cluster-secret-file", "s"}, "--redis needs --node-id"},
        {{"--redis", "redis://h:1", "--node-id", "n1"}, "--redis needs --cluster-secret-file"},
        {{"--redis", "redis://h:1", "--node-id", "n1", "--cluster-secret-file", "s", "--tls-cert", "c", "--tls-key",
          "k"},
         "--redis serves plain ws:// only: put TLS in the load balancer"},
        {{"--redis", "redis://h:1", "--node-id", "n1", "--cluster-secret-file", "s", "--data", "x"},
         "--redis keeps the rooms and records in Redis: no --data with it"},
        {{"--redis", "redis://h:1", "--node-id", "n1", "--cluster-secret-file", "s", "--listen", "[::]:7420"},
         "--redis with --listen on every interface needs --advertise HOST:PORT"},
        {{"--node-id", "n 1"}, "--node-id wants 1 to 64 letters, digits, '.', '-' or '_'"},
        {{"--advertise", "x"}, "--advertise wants HOST:PORT, got 'x'"},
        {{"--cluster-secret-file", ""}, "--cluster-secret-file wants a path"},
        {{"--redis-password-file", ""}, "--redis-password-file wants a path"},
        {{"--node-id", "n1"},
         "--node-id, --advertise, --cluster-secret-file and --redis-password-file go with --redis"},
        {{"--redis-password-file", "p"},
         "--node-id, --advertise, --cluster-secret-file and --redis-password-file go with --redis"},
        {{"--data", ""}, "--data wants a path, or none"},
        {{"--replay-days", "0"}, "--replay-days wants a number from 1 to 3650"},
        {{"--replay-days", "3651"}, "--replay-days wants a number from 1 to 3650"},
        {{"--port-file", ""}, "--port-file wants a path"},
    };
    for (const auto& c : bad) EXPECT_EQ(ParseOptions(c.Args).Error, c.Error) << c.Args[0];

    const auto help = ParseOptions({"-h", "--version"});
    EXPECT_TRUE(help.Help && help.Version && help.Error.empty());
}

std::string SourceFile(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error, which the length check in
    // the next test turns into a failure.
    std::ifstream in(std::string(TB_SOURCE_DIR) + "/" + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An option nobody can find is an option nobody uses: the README and the manual page name each one.
TEST(ServerOptions, TheReadmeAndTheManualPageNameEveryOption) {
    for (const char* doc : {"server/README.md", "packaging/man/tinderbrisk-server.8.in"}) {
        const std::string text = SourceFile(doc);
        ASSERT_GT(text.size(), 1000u) << doc;
        EXPECT_EQ(Cli::MissingFrom(OptionTable(), text), std::vector<std::string>{}) << doc;
    }
    // The check itself: a name only inside a longer one does not count.
    const auto missing = Cli::MissingFrom(OptionTable(), "see `--max-rooms-per-address`, .BR \\-\\-tls\\-key");
    // Two names are found, --max-rooms-per-address and --tls-key, so all but two of the table are
    // missing. --max-rooms stays missing although the text contains it as the start of the longer
    // name.
    EXPECT_EQ(missing.size(), OptionTable().size() - 2);
    EXPECT_NE(std::find(missing.begin(), missing.end(), "--max-rooms"), missing.end());
    EXPECT_EQ(std::find(missing.begin(), missing.end(), "--tls-key"), missing.end()) << "a manual page's \\-";
}

// The table's defaults are the ones the server runs with: each, given explicitly, changes nothing.
TEST(ServerOptions, EachDefaultInTheTableIsTheDefaultAndHelpSaysSo) {
    std::vector<std::string> explicitDefaults;
    // Builds a command line of name and default for each row that has a default. The help text of
    // the row must quote the same value, so the two cannot drift apart.
    for (const auto& row : OptionTable()) {
        if (row.Default.empty()) continue;
        explicitDefaults.insert(explicitDefaults.end(), {std::string(row.Name), std::string(row.Default)});
        EXPECT_NE(row.Help.find(row.Default), std::string_view::npos) << row.Name;
    }
    // Name and value count separately, so 28 strings are 14 options. Without a lower bound, a
    // table that lost its defaults would pass by comparing nothing.
    ASSERT_GE(explicitDefaults.size(), 28u);
    const auto given = ParseOptions(explicitDefaults);
    const auto none = ParseOptions({});
    ASSERT_EQ(given.Error, "");
    const ServerOptions &a = given.Options, &b = none.Options;
    // std::tie compares field by field; a new option with a default has to be added to both sides
    // here to be covered.
    EXPECT_EQ(std::tie(a.Host, a.Port, a.MaxRooms, a.MaxConnections, a.MaxConnectionsPerAddress, a.MaxRoomsPerAddress,
                       a.MaxCreatesPerMinute, a.MaxHandshakes, a.AbandonedRoomSeconds, a.MaxQueueBytes),
              std::tie(b.Host, b.Port, b.MaxRooms, b.MaxConnections, b.MaxConnectionsPerAddress, b.MaxRoomsPerAddress,
                       b.MaxCreatesPerMinute, b.MaxHandshakes, b.AbandonedRoomSeconds, b.MaxQueueBytes));
    EXPECT_EQ(std::tie(a.DeflateWindowBits, a.DeflateMemLevel, a.DeflateLevel, a.DeflateFrameBytes, a.Level,
                       a.PlanScale, a.TimeScale, a.ReplayDays, a.AdminHost, a.AdminPort),
              std::tie(b.DeflateWindowBits, b.DeflateMemLevel, b.DeflateLevel, b.DeflateFrameBytes, b.Level,
                       b.PlanScale, b.TimeScale, b.ReplayDays, b.AdminHost, b.AdminPort));
    // Every row that takes a value has an error text for a refused one, or cannot refuse any.
    for (const auto& row : OptionTable()) {
        if (!row.Set || row.Value.empty()) continue;
        std::string error;
        ServerOptions scratch;
        // The value tried is a lone control character. Where a row accepts it there is no message
        // to check; where it is refused, either the row's text or the one from the setter must be
        // filled.
        if (!row.Set(scratch, "\x01", error)) { EXPECT_FALSE(row.Error.empty() && error.empty()) << row.Name; }
    }
}

TEST(ServerMetrics, PrometheusTextWithHelpTypeAndCumulativeBuckets) {
    Metrics m;
    m.Rooms = 3;
    m.DroppedUnreadable = 2;
    // 0.0003 falls twice between the bounds 0.00025 and 0.0005, and 0.02 lies above 0.01. As
    // buckets are cumulative, the bound 0.0005 shows 2, 0.01 still shows 2, and +Inf shows all 3,
    // the same as the count.
    m.TickSeconds.Observe(0.0003);
    m.TickSeconds.Observe(0.0003);
    m.TickSeconds.Observe(0.02);
    const std::string text = m.Render();
    EXPECT_NE(text.find("# HELP tinderbrisk_rooms "), std::string::npos);
    EXPECT_NE(text.find("# TYPE tinderbrisk_rooms gauge\ntinderbrisk_rooms 3\n"), std::string::npos);
    EXPECT_NE(text.find("tinderbrisk_messages_dropped_total{reason=\"unreadable\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE tinderbrisk_tick_seconds histogram"), std::string::npos);
    EXPECT_NE(text.find("tinderbrisk_tick_seconds_bucket{le=\"0.00025\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tinderbrisk_tick_seconds_bucket{le=\"0.0005\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("tinderbrisk_tick_seconds_bucket{le=\"0.01\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("tinderbrisk_tick_seconds_bucket{le=\"+Inf\"} 3\n"), std::string::npos);
    EXPECT_NE(text.find("tinderbrisk_tick_seconds_count 3\n"), std::string::npos);
    // Every sample line belongs to a family announced with HELP and TYPE.
    size_t pos = 0;
    while (pos < text.size()) {
        // Relies on every line ending in a line break, the last one included: without it find
        // gives npos, and npos + 1 is 0, which would start the walk over.
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.starts_with("#")) continue;
        // The name ends at the labels' brace or, without labels, at the blank before the value.
        std::string family = line.substr(0, line.find_first_of("{ "));
        // Histogram samples carry a suffix that the TYPE line does not have, so
        // tinderbrisk_tick_seconds_bucket is checked as tinderbrisk_tick_seconds. The suffix goes
        // only if the shorter name is announced as a histogram; a counter that happens to end in
        // _count keeps its full name.
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (family.ends_with(suffix) &&
                text.find("# TYPE " + family.substr(0, family.size() - std::strlen(suffix)) + " histogram") !=
                    std::string::npos)
                family = family.substr(0, family.size() - std::strlen(suffix));
        // The blank after the name keeps a family from passing on the strength of a longer name
        // that starts the same way.
        EXPECT_NE(text.find("# TYPE " + family + " "), std::string::npos) << line;
        EXPECT_TRUE(family.starts_with("tinderbrisk_")) << line;
    }
}

} // namespace
} // namespace Tinderbrisk::Server
